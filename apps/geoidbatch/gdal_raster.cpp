/*
 * Reads a single-band geographic raster into a NodeGrid and writes a NodeGrid as a Float32
 * GeoTIFF, with GDAL linked into the build; without GEOIDBATCH_WITH_GDAL the same three functions
 * report that GDAL is absent. readRaster and writeGeoTiff each register drivers once, silence GDAL
 * for their duration with QuietGdal and hold the dataset in Dataset, which closes it on scope
 * exit; GDAL's last message becomes the reason in their errors. NodeGrid rows run from the south,
 * so a north-up raster is flipped on reading and the grid is flipped back on writing.
 */
#include "gdal_raster.h"

#ifdef GEOIDBATCH_WITH_GDAL

#include <cmath>
#include <limits>
#include <mutex>
#include <utility>
#include <vector>

#include <cpl_error.h>
#include <gdal.h>
#include <ogr_srs_api.h>

#include "grid_format.h"

namespace geoidbatch {

namespace {

void registerDrivers() {
    static std::once_flag once;
    // call_once runs the registration a single time even when several threads read or write at
    // once.
    std::call_once(once, [] { GDALAllRegister(); });
}

// GDAL's own messages are turned into the program's: nothing of GDAL's reaches the
// console while one of these lives.
class QuietGdal {
public:
    QuietGdal() {
        CPLPushErrorHandler(CPLQuietErrorHandler);
        // Clears any earlier error, so lastMessage reports only what failed while this object
        // lives.
        CPLErrorReset();
    }
    // Pops the handler this object pushed, so nested QuietGdal objects must end in reverse order
    // of creation.
    ~QuietGdal() { CPLPopErrorHandler(); }
    QuietGdal(const QuietGdal&) = delete;
    QuietGdal& operator=(const QuietGdal&) = delete;
    static std::string lastMessage() {
        const char* message = CPLGetLastErrorMsg();
        return message != nullptr && *message != '\0' ? message : "no reason given";
    }
};

// Owns one dataset handle; close() leaves the handle null, so the destructor does nothing after an
// explicit close.
class Dataset {
public:
    explicit Dataset(GDALDatasetH handle) : handle_(handle) {}
    ~Dataset() {
        if (handle_ != nullptr) GDALClose(handle_);
    }
    Dataset(const Dataset&) = delete;
    Dataset& operator=(const Dataset&) = delete;
    GDALDatasetH get() const { return handle_; }
    // Closing flushes a written file: its failure is the write's.
    bool close() {
        CPLErrorReset();
        GDALClose(std::exchange(handle_, nullptr));
        // CE_None, CE_Debug and CE_Warning lie below CE_Failure, so a warning raised while closing
        // still counts as success.
        return CPLGetLastErrorType() < CE_Failure;
    }

private:
    GDALDatasetH handle_;
};

std::string shown(const std::filesystem::path& path) { return path.string(); }

GridFileError notAGrid(const std::filesystem::path& path, const std::string& why) {
    return GridFileError(shown(path) + ": " + why);
}

// Throws for a projected or otherwise non-geographic coordinate system; a raster with none is
// accepted.
void checkGeographic(GDALDatasetH dataset, const std::filesystem::path& path) {
    OGRSpatialReferenceH reference = GDALGetSpatialRef(dataset);
    if (reference == nullptr) return;  // no coordinate system stated: taken as degrees
    if (OSRIsProjected(reference) != 0) {
        const char* name = OSRGetName(reference);
        throw notAGrid(path, std::string("a projected raster (") + (name != nullptr ? name : "unnamed") +
                                 "); convert it to geographic coordinates first (gdalwarp -t_srs EPSG:4326)");
    }
    if (OSRIsGeographic(reference) == 0) throw notAGrid(path, "not in geographic coordinates");
}

}  // namespace

bool gdalAvailable() { return true; }

// Returns nothing, with why set, when GDAL cannot open the file, but throws GridFileError when it
// opens and still cannot be a grid.
std::optional<NodeGrid> readRaster(const std::filesystem::path& path, std::string& why) {
    registerDrivers();
    const QuietGdal quiet;
    const std::string name = path.string();
    const Dataset dataset(GDALOpenEx(name.c_str(), GDAL_OF_RASTER | GDAL_OF_READONLY, nullptr, nullptr, nullptr));
    if (dataset.get() == nullptr) {
        why = QuietGdal::lastMessage();
        return std::nullopt;
    }
    if (GDALGetRasterCount(dataset.get()) != 1) {
        throw notAGrid(path, std::to_string(GDALGetRasterCount(dataset.get())) + " bands where a grid has one");
    }
    double transform[6];
    // GDAL's geotransform holds the top-left corner's x in [0] and y in [3], the pixel width in
    // [1] and height in [5], and rotation terms in [2] and [4].
    if (GDALGetGeoTransform(dataset.get(), transform) != CE_None) throw notAGrid(path, "no georeferencing");
    if (transform[2] != 0.0 || transform[4] != 0.0) throw notAGrid(path, "a rotated raster");
    checkGeographic(dataset.get(), path);
    const int columns = GDALGetRasterXSize(dataset.get());
    const int rows = GDALGetRasterYSize(dataset.get());
    // A negative pixel height means the first raster line is the northernmost.
    const bool northUp = transform[5] < 0.0;

    NodeGrid grid;
    // Nodes sit at the pixel centres.
    grid.header.lonSpacing = transform[1];
    grid.header.latSpacing = northUp ? -transform[5] : transform[5];
    grid.header.westLon = transform[0] + 0.5 * transform[1];
    // For a north-up raster with top edge 60, height -0.5 and 4 rows, southLat is 60 + 3.5 * -0.5
    // = 58.25, the centre of the bottom line; a corner x of -10 with width 0.25 gives westLon
    // -9.875.
    grid.header.southLat = northUp ? transform[3] + (rows - 0.5) * transform[5] : transform[3] + 0.5 * transform[5];
    grid.header.rowCount = rows;
    grid.header.columnCount = columns;
    // A non-null fault text rejects the header with that text as the reason.
    if (const char* fault = gridHeaderFault(gridEntryFromHeader(grid.header))) throw notAGrid(path, fault);

    GDALRasterBandH band = GDALGetRasterBand(dataset.get(), 1);
    int hasNoData = 0;
    const double noData = GDALGetRasterNoDataValue(band, &hasNoData);
    // Compared as a float because cells are read as Float32, so a double no-data value matches the
    // cells that hold it.
    const auto noDataNode = static_cast<float>(noData);
    grid.nodes.resize(static_cast<std::size_t>(rows) * static_cast<std::size_t>(columns));
    for (int line = 0; line < rows; ++line) {
        const int row = northUp ? rows - 1 - line : line;
        float* values = grid.nodes.data() + static_cast<std::size_t>(row) * static_cast<std::size_t>(columns);
        // Reads one raster line, converted by GDAL to Float32, straight into its grid row.
        if (GDALRasterIO(band, GF_Read, 0, line, columns, 1, values, columns, 1, GDT_Float32, 0, 0) != CE_None) {
            throw GridFileError("cannot read " + shown(path) + ": " + QuietGdal::lastMessage());
        }
        // A NaN no-data value is skipped: NaN equals nothing, and such cells already read as NaN.
        if (hasNoData != 0 && !std::isnan(noData)) {
            for (int k = 0; k < columns; ++k) {
                if (values[k] == noDataNode) values[k] = std::numeric_limits<float>::quiet_NaN();
            }
        }
    }
    return grid;
}

void writeGeoTiff(const NodeGrid& grid, const std::filesystem::path& path) {
    registerDrivers();
    const QuietGdal quiet;
    GDALDriverH driver = GDALGetDriverByName("GTiff");
    if (driver == nullptr) throw GridFileError("cannot write " + shown(path) + ": GDAL has no GeoTIFF driver");
    const std::string name = path.string();
    const int rows = grid.header.rowCount;
    const int columns = grid.header.columnCount;
    // DEFLATE compression with the floating-point predictor, which suits Float32 cells.
    const char* options[] = {"COMPRESS=DEFLATE", "PREDICTOR=3", nullptr};
    Dataset dataset(GDALCreate(driver, name.c_str(), columns, rows, 1, GDT_Float32, const_cast<char**>(options)));
    if (dataset.get() == nullptr) throw GridFileError("cannot write " + shown(path) + ": " + QuietGdal::lastMessage());

    const GridEntry entry = gridEntryFromHeader(grid.header);
    // The corner lies half a spacing beyond the outer nodes: westLon 0 with spacing 0.25 gives a
    // corner x of -0.125, and the negative height makes the file north-up.
    double transform[6] = {entry.westLon - 0.5 * entry.lonSpacing, entry.lonSpacing, 0.0,
                           entry.northLat + 0.5 * entry.latSpacing, 0.0, -entry.latSpacing};
    OGRSpatialReferenceH reference = OSRNewSpatialReference(nullptr);
    OSRImportFromEPSG(reference, 4326);
    // EPSG:4326 with traditional GIS order makes longitude the first axis, matching x in the
    // geotransform.
    OSRSetAxisMappingStrategy(reference, OAMS_TRADITIONAL_GIS_ORDER);
    // The && stops after a failed geotransform, so no spatial reference is set then.
    const bool described = GDALSetGeoTransform(dataset.get(), transform) == CE_None &&
                           GDALSetSpatialRef(dataset.get(), reference) == CE_None;
    OSRDestroySpatialReference(reference);
    GDALRasterBandH band = GDALGetRasterBand(dataset.get(), 1);
    // NaN is declared the no-data value, so NaN nodes are marked as missing in the file.
    bool written = described && GDALSetRasterNoDataValue(band, std::numeric_limits<double>::quiet_NaN()) == CE_None;
    std::vector<float> line(static_cast<std::size_t>(columns));
    // The loop stops at the first failed line, and the failure is reported below.
    for (int k = 0; written && k < rows; ++k) {
        // GeoTIFF rows run from the north.
        const std::size_t row = static_cast<std::size_t>(rows - 1 - k);
        const float* values = grid.nodes.data() + row * static_cast<std::size_t>(columns);
        line.assign(values, values + columns);
        written = GDALRasterIO(band, GF_Write, 0, k, columns, 1, line.data(), columns, 1, GDT_Float32, 0, 0) == CE_None;
    }
    // Closing flushes the file, so a failed close is reported as a failed write.
    if (!written || !dataset.close()) throw GridFileError("cannot write " + shown(path) + ": " + QuietGdal::lastMessage());
}

}  // namespace geoidbatch

#else

namespace geoidbatch {

bool gdalAvailable() { return false; }

// In this build there is no raster reading: callers get nothing and the reason.
std::optional<NodeGrid> readRaster(const std::filesystem::path&, std::string& why) {
    why = "this build has no GDAL";
    return std::nullopt;
}

void writeGeoTiff(const NodeGrid&, const std::filesystem::path& path) {
    throw GridFileError("cannot write " + path.string() + ": this build writes GeoTIFF only with GDAL");
}

}  // namespace geoidbatch

#endif
