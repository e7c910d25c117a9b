#include "grid_io/gdal_raster.h"

#ifdef GEOIDBATCH_WITH_GDAL

#include <cmath>
#include <limits>
#include <vector>

#include "common/standard_streams.h"
#include "format/grid_format.h"
#include "gdal/gdal_library.h"

namespace geoidbatch {

namespace {

// Loaded GDAL, or a CommandError about `path`.
const GdalLibrary& requireGdal(const std::filesystem::path& path) {
    std::string why;
    const GdalLibrary* api = loadGdal(why);
    if (api == nullptr) throw CommandError("cannot write " + shown(path) + ": " + why);
    return *api;
}

CommandError notAGrid(const std::filesystem::path& path, const std::string& why) {
    return CommandError(shown(path) + ": " + why);
}

void checkGeographic(const GdalLibrary& api, GDALDatasetH dataset, const std::filesystem::path& path) {
    OGRSpatialReferenceH reference = api.GDALGetSpatialRef(dataset);
    if (reference == nullptr) return;  // no coordinate system stated: taken as degrees
    if (api.OSRIsProjected(reference) != 0) {
        const char* name = api.OSRGetName(reference);
        throw notAGrid(path, std::string("a projected raster (") + (name != nullptr ? name : "unnamed") +
                                 "); convert it to geographic coordinates first (gdalwarp -t_srs EPSG:4326)");
    }
    if (api.OSRIsGeographic(reference) == 0) throw notAGrid(path, "not in geographic coordinates");
}

// Nodes are read as Float32: from real numbers GDAL names, never from the real part of a
// complex one or from a type this GDAL does not name.
void checkNodeType(const GdalLibrary& api, GDALRasterBandH band, const std::filesystem::path& path) {
    const GDALDataType type = api.GDALGetRasterDataType(band);
    for (const GDALDataType real : {GDT_Byte, GDT_UInt16, GDT_Int16, GDT_UInt32, GDT_Int32, GDT_Float32, GDT_Float64}) {
        if (type == real) return;
    }
    throw notAGrid(path, "its band holds " + dataTypeName(api, type) + " cells, which are no heights");
}

}  // namespace

bool gdalAvailable() { return true; }

std::optional<NodeGrid> readRaster(const std::filesystem::path& path, std::string& why) {
    const GdalLibrary* loaded = loadGdal(why);
    if (loaded == nullptr) return std::nullopt;
    const GdalLibrary& api = *loaded;
    const QuietGdal quiet(api);
    const std::string name = path.string();
    const GdalDataset dataset(
        api, api.GDALOpenEx(name.c_str(), GDAL_OF_RASTER | GDAL_OF_READONLY, nullptr, nullptr, nullptr));
    if (dataset.get() == nullptr) {
        // GDAL gives no reason when no driver knows the content.
        why = api.CPLGetLastErrorType() != CE_None ? quiet.lastMessage() : "GDAL recognises no raster format in it";
        return std::nullopt;
    }
    if (api.GDALGetRasterCount(dataset.get()) != 1) {
        throw notAGrid(path, std::to_string(api.GDALGetRasterCount(dataset.get())) + " bands where a grid has one");
    }
    double transform[6];
    if (api.GDALGetGeoTransform(dataset.get(), transform) != CE_None) throw notAGrid(path, "no georeferencing");
    if (transform[2] != 0.0 || transform[4] != 0.0) throw notAGrid(path, "a rotated raster");
    checkGeographic(api, dataset.get(), path);
    const int columns = api.GDALGetRasterXSize(dataset.get());
    const int rows = api.GDALGetRasterYSize(dataset.get());
    const bool northUp = transform[5] < 0.0;

    NodeGrid grid;
    // Nodes sit at the pixel centres.
    grid.header.lonSpacing = transform[1];
    grid.header.latSpacing = northUp ? -transform[5] : transform[5];
    grid.header.westLon = transform[0] + 0.5 * transform[1];
    grid.header.southLat = northUp ? transform[3] + (rows - 0.5) * transform[5] : transform[3] + 0.5 * transform[5];
    grid.header.rowCount = rows;
    grid.header.columnCount = columns;
    if (const char* fault = gridHeaderFault(gridEntryFromHeader(grid.header))) throw notAGrid(path, fault);

    GDALRasterBandH band = api.GDALGetRasterBand(dataset.get(), 1);
    checkNodeType(api, band, path);
    const bool signedBytes = holdsSignedBytes(api, band);
    int hasNoData = 0;
    const double noData = api.GDALGetRasterNoDataValue(band, &hasNoData);
    const auto noDataNode = static_cast<float>(noData);
    grid.nodes.resize(static_cast<std::size_t>(rows) * static_cast<std::size_t>(columns));
    for (int line = 0; line < rows; ++line) {
        const int row = northUp ? rows - 1 - line : line;
        float* values = grid.nodes.data() + static_cast<std::size_t>(row) * static_cast<std::size_t>(columns);
        if (api.GDALRasterIO(band, GF_Read, 0, line, columns, 1, values, columns, 1, GDT_Float32, 0, 0) != CE_None) {
            throw CommandError("cannot read " + shown(path) + ": " + quiet.lastMessage());
        }
        if (signedBytes) {
            for (int k = 0; k < columns; ++k) {
                if (values[k] > 127.0F) values[k] -= 256.0F;
            }
        }
        if (hasNoData != 0 && !std::isnan(noData)) {
            for (int k = 0; k < columns; ++k) {
                if (values[k] == noDataNode) values[k] = std::numeric_limits<float>::quiet_NaN();
            }
        }
    }
    return grid;
}

void writeGeoTiff(const NodeGrid& grid, const std::filesystem::path& path) {
    const GdalLibrary& api = requireGdal(path);
    const QuietGdal quiet(api);
    GDALDriverH driver = api.GDALGetDriverByName("GTiff");
    if (driver == nullptr) throw CommandError("cannot write " + shown(path) + ": GDAL has no GeoTIFF driver");
    const std::string name = path.string();
    const int rows = grid.header.rowCount;
    const int columns = grid.header.columnCount;
    const char* options[] = {"COMPRESS=DEFLATE", "PREDICTOR=3", nullptr};
    GdalDataset dataset(
        api, api.GDALCreate(driver, name.c_str(), columns, rows, 1, GDT_Float32, const_cast<char**>(options)));
    if (dataset.get() == nullptr) throw CommandError("cannot write " + shown(path) + ": " + quiet.lastMessage());

    const GridEntry entry = gridEntryFromHeader(grid.header);
    double transform[6] = {entry.westLon - 0.5 * entry.lonSpacing,
                           entry.lonSpacing,
                           0.0,
                           entry.northLat + 0.5 * entry.latSpacing,
                           0.0,
                           -entry.latSpacing};
    OGRSpatialReferenceH reference = api.OSRNewSpatialReference(nullptr);
    api.OSRImportFromEPSG(reference, 4326);
    api.OSRSetAxisMappingStrategy(reference, OAMS_TRADITIONAL_GIS_ORDER);
    const bool described = api.GDALSetGeoTransform(dataset.get(), transform) == CE_None &&
                           api.GDALSetSpatialRef(dataset.get(), reference) == CE_None;
    api.OSRDestroySpatialReference(reference);
    GDALRasterBandH band = api.GDALGetRasterBand(dataset.get(), 1);
    bool written = described && api.GDALSetRasterNoDataValue(band, std::numeric_limits<double>::quiet_NaN()) == CE_None;
    std::vector<float> line(static_cast<std::size_t>(columns));
    for (int k = 0; written && k < rows; ++k) {
        // GeoTIFF rows run from the north.
        const std::size_t row = static_cast<std::size_t>(rows - 1 - k);
        const float* values = grid.nodes.data() + row * static_cast<std::size_t>(columns);
        line.assign(values, values + columns);
        written =
            api.GDALRasterIO(band, GF_Write, 0, k, columns, 1, line.data(), columns, 1, GDT_Float32, 0, 0) == CE_None;
    }
    if (!written || !dataset.close()) throw CommandError("cannot write " + shown(path) + ": " + quiet.lastMessage());
}

}  // namespace geoidbatch

#else

namespace geoidbatch {

bool gdalAvailable() { return false; }

std::optional<NodeGrid> readRaster(const std::filesystem::path&, std::string& why) {
    why = "this build has no GDAL";
    return std::nullopt;
}

void writeGeoTiff(const NodeGrid&, const std::filesystem::path& path) {
    throw CommandError("cannot write " + path.string() + ": this build writes GeoTIFF only with GDAL");
}

}  // namespace geoidbatch

#endif
