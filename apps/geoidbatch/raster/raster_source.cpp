/*
 * Opens the raster a run converts and fills a RasterSource with what the run needs: the chosen
 * band with its cell type, blocks, nodata, scale, offset and unit, then the geotransform, the
 * coordinate system, and how cell centres reach latitude and longitude. openRasterSource calls the
 * steps in a fixed order: the band is chosen before readBand reads it, the geotransform is checked
 * before the CRS is read, and the placement comes last because it looks at both. Each refusal is a
 * CommandError naming the file as shown. TYPE_NAMES is the single table behind cell type names,
 * GDAL types and the types a band may hold.
 */
#include "raster/raster_source.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cmath>
#include <iterator>
#include <string_view>

#include "common/standard_streams.h"

namespace geoidbatch {

namespace {

struct TypeName {
    CellType type;
    GDALDataType gdal;
    const char* name;
};

// readBand, cellTypeName, cellTypeFromName and gdalType all search this table, so a type left out
// of it is refused on input, is named "?" and maps to Float64.
constexpr TypeName TYPE_NAMES[] = {
    {CellType::byte, GDT_Byte, "Byte"},          {CellType::uint16, GDT_UInt16, "UInt16"},
    {CellType::int16, GDT_Int16, "Int16"},       {CellType::uint32, GDT_UInt32, "UInt32"},
    {CellType::int32, GDT_Int32, "Int32"},       {CellType::float32, GDT_Float32, "Float32"},
    {CellType::float64, GDT_Float64, "Float64"},
};

// A null or empty name reads as "unnamed", so a message never shows empty parentheses.
std::string nameOf(const GdalLibrary& gdal, OGRSpatialReferenceH crs) {
    const char* name = gdal.OSRGetName(crs);
    return name != nullptr && *name != '\0' ? name : "unnamed";
}

// The band the run converts: the only one, or the one --band names.
int chooseBand(const GdalLibrary& gdal, GDALDatasetH dataset, const SourceChoice& choice) {
    const int bands = gdal.GDALGetRasterCount(dataset);
    const std::string name = shown(choice.path);
    if (bands == 0) throw CommandError(name + " has no raster band");
    // choice.band 0 means no --band was given. A three-band file with no --band is refused, --band
    // 4 on it fails with "has 3 bands", and a one-band file with no --band gets band 1.
    if (choice.band == 0 && bands > 1) {
        throw CommandError(name + " has " + std::to_string(bands) + " bands; choose one with --band N");
    }
    if (choice.band > bands) {
        throw CommandError("--band " + std::to_string(choice.band) + ": " + name + " has " + std::to_string(bands) +
                           (bands == 1 ? " band" : " bands"));
    }
    return choice.band == 0 ? 1 : choice.band;
}

void readBand(const GdalLibrary& gdal, RasterSource& source, const std::string& name) {
    source.band = gdal.GDALGetRasterBand(source.dataset.get(), source.bandNumber);
    const GDALDataType type = gdal.GDALGetRasterDataType(source.band);
    bool known = false;
    // Each GDAL type appears once in the table, so at most one entry matches; a band type outside
    // the table is refused below.
    for (const TypeName& entry : TYPE_NAMES) {
        if (entry.gdal == type) {
            source.type = entry.type;
            known = true;
        }
    }
    if (!known) {
        throw CommandError(name + ": band " + std::to_string(source.bandNumber) + " holds " + dataTypeName(gdal, type) +
                           " cells, which are no heights this program reads");
    }
    // For Byte bands that GDAL marks as signed, the run's read subtracts 256 from each value above
    // 127, so a stored 200 reads as -56.
    source.signedBytes = holdsSignedBytes(gdal, source.band);
    // These block sizes set how PieceLayout cuts the raster into pieces of whole blocks.
    gdal.GDALGetBlockSize(source.band, &source.blockColumns, &source.blockRows);
    int has = 0;
    source.noData = gdal.GDALGetRasterNoDataValue(source.band, &has);
    source.hasNoData = has != 0;
    // With no scale or offset set, these come back as 1 and 0. The conversion applies height *
    // scale + offset only when they differ from those values.
    source.scale = gdal.GDALGetRasterScale(source.band, nullptr);
    source.offset = gdal.GDALGetRasterOffset(source.band, nullptr);
    const char* unit = gdal.GDALGetRasterUnitType(source.band);
    source.unitText = unit != nullptr ? unit : "";
}

// The shortest text that reads back as `value`.
std::string exactNumber(double value) {
    // The shortest text that reads back as any double is well under 32 characters, so to_chars
    // cannot run out of room here.
    char text[32];
    const std::to_chars_result end = std::to_chars(std::begin(text), std::end(text), value);
    return std::string(text, end.ptr);
}

// What keeps a geotransform from placing a cell on the Earth: a number that is not finite,
// no area for the cells, or a corner beyond the numbers a double holds; null when nothing.
const char* transformFault(const RasterSource& source) {
    const double* t = source.transform;
    if (!std::all_of(t, t + 6, [](double value) { return std::isfinite(value); })) {
        return "holds a number that is not finite";
    }
    // A zero determinant collapses the cells to a line or a point. With t[1] = 1, t[5] = -1 and
    // t[2] = t[4] = 0 the products are -1 and 0, so the cells have area; with t[1] = 0 and no
    // rotation, both products are 0.
    if (t[1] * t[5] == t[2] * t[4]) return "gives its cells no area";
    // These are the raster's outer corners, at 0 and at the full column and row counts, that is,
    // its far edges. The affine map puts every cell centre between them.
    for (const int row : {0, source.rows}) {
        for (const int column : {0, source.columns}) {
            const double x = (t[0] + column * t[1]) + row * t[2];
            const double y = (t[3] + column * t[4]) + row * t[5];
            if (!std::isfinite(x) || !std::isfinite(y)) return "takes its corners beyond the numbers a double holds";
        }
    }
    return nullptr;
}

void checkTransform(const RasterSource& source, const std::string& name) {
    const char* fault = transformFault(source);
    if (fault == nullptr) return;
    std::string shown;
    // All six numbers are shown in their shortest exact form, so the user sees the values that
    // caused the fault.
    for (const double number : source.transform) {
        if (!shown.empty()) shown += ", ";
        shown += exactNumber(number);
    }
    throw CommandError(name + ": its geotransform (" + shown + ") " + fault + "; its cells have no place on the Earth");
}

// The raster's coordinate system, or the one --assume-crs gives where it has none.
void readCrs(const GdalLibrary& gdal, RasterSource& source, const SourceChoice& choice, const std::string& name) {
    // The dataset keeps ownership of the reference GDAL returns, so source.crs holds a clone it
    // owns.
    OGRSpatialReferenceH stated = gdal.GDALGetSpatialRef(source.dataset.get());
    if (stated != nullptr) {
        source.crs = GdalSpatialReference(gdal, gdal.OSRClone(stated));
    } else if (!choice.assumeCrs.empty()) {
        source.crs = GdalSpatialReference(gdal, gdal.OSRNewSpatialReference(nullptr));
        if (gdal.OSRSetFromUserInput(source.crs.get(), choice.assumeCrs.c_str()) != OGRERR_NONE) {
            throw CommandError("--assume-crs " + choice.assumeCrs + ": not a coordinate system GDAL knows (" +
                               QuietGdal::gdalMessage(gdal) + ")");
        }
        source.crsAssumed = true;
    } else {
        throw CommandError(name + " states no coordinate system; give it with --assume-crs (EPSG:4326, say)");
    }
    // A file that states its CRS and also gets --assume-crs is refused rather than having the
    // option silently ignored, even though the stated CRS has already been cloned above.
    if (stated != nullptr && !choice.assumeCrs.empty()) {
        throw CommandError("--assume-crs: " + name + " states its coordinate system (" + nameOf(gdal, stated) +
                           "); none is assumed over it");
    }
    // Traditional GIS order puts longitude first and latitude second, which matches the run taking
    // a centre's x as longitude and its y as latitude.
    gdal.OSRSetAxisMappingStrategy(source.crs.get(), OAMS_TRADITIONAL_GIS_ORDER);
}

// Latitudes and longitudes come out in degrees from Greenwich, as the grids take them.
void checkDegrees(const GdalLibrary& gdal, OGRSpatialReferenceH geographic, const std::string& name) {
    char* unit = nullptr;
    const double radiansPerUnit = gdal.OSRGetAngularUnits(geographic, &unit);
    char* meridian = nullptr;
    const double primeMeridian = gdal.OSRGetPrimeMeridian(geographic, &meridian);
    // 0.017453292519943295 is π/180, the radians in a degree. The prime meridian must be exactly
    // zero.
    if (std::fabs(radiansPerUnit - 0.017453292519943295) > 1e-15 || primeMeridian != 0.0) {
        throw CommandError(name +
                           ": the coordinate system's latitudes and longitudes are not degrees from "
                           "Greenwich (" +
                           std::string(unit != nullptr ? unit : "?") + ", " + (meridian != nullptr ? meridian : "?") +
                           "); warp the raster to a CRS that has them first (gdalwarp)");
    }
}

void choosePlacement(const GdalLibrary& gdal, RasterSource& source, const std::string& name) {
    OGRSpatialReferenceH crs = source.crs.get();
    if (gdal.OSRIsGeographic(crs) != 0) {
        checkDegrees(gdal, crs, name);
        // With no rotation terms, latitude depends only on the row and longitude only on the
        // column. So for a 512 by 256 window, fitLattice computes 256 latitudes and 512 longitudes
        // instead of 131072 positions.
        const bool northUp = source.transform[2] == 0.0 && source.transform[4] == 0.0;
        source.placement = northUp ? Placement::lattice : Placement::geographic;
        return;
    }
    if (gdal.OSRIsProjected(crs) == 0) {
        throw CommandError(name + ": its coordinate system (" + nameOf(gdal, crs) +
                           ") is neither geographic nor projected");
    }
    // The projection's base geographic CRS is where projected centres land, so its units and
    // meridian are checked, not the projected CRS itself.
    const GdalSpatialReference geographic(gdal, gdal.OSRCloneGeogCS(crs));
    if (geographic.get() == nullptr) throw CommandError(name + ": its projection has no geographic CRS");
    checkDegrees(gdal, geographic.get(), name);
    source.placement = Placement::projected;
}

}  // namespace

const char* cellTypeName(CellType type) {
    for (const TypeName& entry : TYPE_NAMES) {
        if (entry.type == type) return entry.name;
    }
    return "?";
}

// The match ignores case and needs equal lengths: "float32" and "FLOAT32" give Float32, but
// "Float" matches nothing.
bool cellTypeFromName(const std::string& name, CellType& type) {
    const auto sameLetters = [](char a, char b) {
        return std::tolower(static_cast<unsigned char>(a)) == std::tolower(static_cast<unsigned char>(b));
    };
    for (const TypeName& entry : TYPE_NAMES) {
        const std::string_view known = entry.name;
        if (std::equal(known.begin(), known.end(), name.begin(), name.end(), sameLetters)) {
            type = entry.type;
            return true;
        }
    }
    return false;
}

GDALDataType gdalType(CellType type) {
    for (const TypeName& entry : TYPE_NAMES) {
        if (entry.type == type) return entry.gdal;
    }
    return GDT_Float64;
}

RasterSource openRasterSource(const GdalLibrary& gdal, const SourceChoice& choice) {
    // GDAL's messages are held back while the source opens; failures reach the user as
    // CommandErrors that carry GDAL's words where it gave any.
    const QuietGdal quiet(gdal);
    const std::string name = shown(choice.path);
    std::string why;
    // On failure, openRaster leaves the dataset null and puts its reason in why.
    RasterSource source(openRaster(gdal, choice.path, why));
    if (source.dataset.get() == nullptr) throw CommandError("cannot open " + name + ": " + why);
    source.driver = gdal.GDALGetDriverShortName(gdal.GDALGetDatasetDriver(source.dataset.get()));
    source.bandNumber = chooseBand(gdal, source.dataset.get(), choice);
    source.columns = gdal.GDALGetRasterXSize(source.dataset.get());
    source.rows = gdal.GDALGetRasterYSize(source.dataset.get());
    readBand(gdal, source, name);
    if (gdal.GDALGetGeoTransform(source.dataset.get(), source.transform) != CE_None) {
        throw CommandError(name + " has no geotransform: its cells have no place on the Earth");
    }
    checkTransform(source, name);
    readCrs(gdal, source, choice, name);
    choosePlacement(gdal, source, name);
    return source;
}

}  // namespace geoidbatch
