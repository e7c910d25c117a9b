/*
 * Reads a single-band geographic raster into a NodeGrid and writes a NodeGrid as a Float32
 * GeoTIFF, calling GDAL through the table loadGdal fills at run time. readRaster returns nothing
 * with a reason when GDAL is not loaded or cannot open the file, and throws CommandError when the
 * file opens but cannot be a grid. Each stored cell passes a signed-byte correction, a no-data
 * test and the band's scale and offset before it becomes a node. writeGeoTiff throws when GDAL is
 * absent; both functions run under QuietGdal so GDAL's last message becomes the error's reason.
 */
#include "grid_io/gdal_raster.h"

#include <cmath>
#include <limits>
#include <vector>

#include "common/standard_streams.h"
#include "format/foreign_grids.h"
#include "format/grid_format.h"
#include "gdal/gdal_library.h"

namespace geoidbatch {

namespace {

// Loaded GDAL, or a CommandError about `path`.
const GdalLibrary& requireGdal(const std::filesystem::path& path) {
    std::string why;
    const GdalLibrary* api = loadGdal(why);
    // The message says write because writeGeoTiff is its only caller here.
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
    // Only these real types pass; a complex band or a type this GDAL cannot name is rejected with
    // its name.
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
    const GdalDataset dataset = openRaster(api, path, why);
    // openRaster has already set why to GDAL's reason, or to the note that no format matched.
    if (dataset == nullptr) return std::nullopt;
    if (api.GDALGetRasterCount(dataset.get()) != 1) {
        // GDALGetRasterCount is called again to put the count into the message.
        throw notAGrid(path, std::to_string(api.GDALGetRasterCount(dataset.get())) + " bands where a grid has one");
    }
    double transform[6];
    // The geotransform holds the top-left corner's x in [0] and y in [3], pixel width in [1] and
    // height in [5], and rotation terms in [2] and [4].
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
    // For a north-up raster with top edge 60, height -0.5 and 4 rows, southLat is 60 + 3.5 * -0.5
    // = 58.25, the centre of the bottom line.
    grid.header.southLat = northUp ? transform[3] + (rows - 0.5) * transform[5] : transform[3] + 0.5 * transform[5];
    grid.header.rowCount = rows;
    grid.header.columnCount = columns;
    // A non-null fault text rejects the header with that text as the reason.
    if (const char* fault = gridHeaderFault(gridEntryFromHeader(grid.header))) throw notAGrid(path, fault);

    GDALRasterBandH band = api.GDALGetRasterBand(dataset.get(), 1);
    checkNodeType(api, band, path);
    // Such a band reads as unsigned bytes, so it is corrected per cell below.
    const bool signedBytes = holdsSignedBytes(api, band);
    // No-data on a Float32 band is compared at float precision: a no-data of 0.1 matches a stored
    // 0.1f, which reads back as 0.10000000149 and would not equal 0.1 as a double.
    const bool storedAsFloat = api.GDALGetRasterDataType(band) == GDT_Float32;
    int hasNoData = 0;
    int hasScale = 0;
    int hasOffset = 0;
    const double noData = api.GDALGetRasterNoDataValue(band, &hasNoData);
    const double scale = api.GDALGetRasterScale(band, &hasScale);
    const double offset = api.GDALGetRasterOffset(band, &hasOffset);
    // A node is what the band states: its stored value (read exactly as a double), then its
    // scale and offset, as the library reads GeoTIFF (scaledNode); no data is judged on the
    // stored value, a Float32 band's as the float it is stored as.
    const double nodeScale = hasScale != 0 ? scale : 1.0;
    const double nodeOffset = hasOffset != 0 ? offset : 0.0;
    // A NaN no-data value is never tested, since NaN equals nothing.
    const bool judgeNoData = hasNoData != 0 && !std::isnan(noData);
    const auto isNoData = [&](double stored) {
        return storedAsFloat ? static_cast<float>(stored) == static_cast<float>(noData) : stored == noData;
    };
    grid.nodes.resize(static_cast<std::size_t>(rows) * static_cast<std::size_t>(columns));
    // Cells are read as Float64, which holds every value of the accepted types exactly, before
    // scale and offset are applied.
    std::vector<double> stored(static_cast<std::size_t>(columns));
    for (int line = 0; line < rows; ++line) {
        const int row = northUp ? rows - 1 - line : line;
        float* values = grid.nodes.data() + static_cast<std::size_t>(row) * static_cast<std::size_t>(columns);
        if (api.GDALRasterIO(band, GF_Read, 0, line, columns, 1, stored.data(), columns, 1, GDT_Float64, 0, 0) !=
            CE_None) {
            throw CommandError("cannot read " + shown(path) + ": " + quiet.lastMessage());
        }
        for (std::size_t k = 0; k < stored.size(); ++k) {
            double value = stored[k];
            // Moves the unsigned reading of a signed byte back: 251 becomes -5.
            if (signedBytes && value > 127.0) value -= 256.0;
            // No-data is tested on the stored value after the signed-byte correction, before scale
            // and offset.
            values[k] = judgeNoData && isNoData(value) ? std::numeric_limits<float>::quiet_NaN()
                                                       : scaledNode(value, nodeScale, nodeOffset);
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
    // DEFLATE compression with the floating-point predictor, which suits Float32 cells.
    const char* options[] = {"COMPRESS=DEFLATE", "PREDICTOR=3", nullptr};
    GdalDataset dataset(
        api, api.GDALCreate(driver, name.c_str(), columns, rows, 1, GDT_Float32, const_cast<char**>(options)));
    if (dataset.get() == nullptr) throw CommandError("cannot write " + shown(path) + ": " + quiet.lastMessage());

    const GridEntry entry = gridEntryFromHeader(grid.header);
    // The corner lies half a spacing beyond the outer nodes: westLon 0 with spacing 0.25 gives
    // -0.125, and the negative height makes the file north-up.
    double transform[6] = {entry.westLon - 0.5 * entry.lonSpacing,
                           entry.lonSpacing,
                           0.0,
                           entry.northLat + 0.5 * entry.latSpacing,
                           0.0,
                           -entry.latSpacing};
    // Held in a GdalSpatialReference, so it is destroyed when the function returns, after the
    // dataset has been given it.
    const GdalSpatialReference reference(api, api.OSRNewSpatialReference(nullptr));
    api.OSRImportFromEPSG(reference.get(), 4326);
    // Traditional GIS order makes longitude the first axis, matching x in the geotransform.
    api.OSRSetAxisMappingStrategy(reference.get(), OAMS_TRADITIONAL_GIS_ORDER);
    const bool described = api.GDALSetGeoTransform(dataset.get(), transform) == CE_None &&
                           api.GDALSetSpatialRef(dataset.get(), reference.get()) == CE_None;
    GDALRasterBandH band = api.GDALGetRasterBand(dataset.get(), 1);
    // NaN is declared the no-data value, so NaN nodes are marked as missing in the file; a failed
    // geotransform or spatial reference skips this and every write.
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
    // Closing flushes the file, so a failed close is reported as a failed write.
    if (!written || !dataset.close()) throw CommandError("cannot write " + shown(path) + ": " + quiet.lastMessage());
}

}  // namespace geoidbatch
