#include "grid_io/gdal_raster.h"

#ifdef GEOIDBATCH_WITH_GDAL

#include <cmath>
#include <limits>
#include <mutex>
#include <utility>
#include <vector>

#include <dlfcn.h>

#include <cpl_error.h>
#include <gdal.h>
#include <ogr_srs_api.h>

#include "format/grid_format.h"

namespace geoidbatch {

namespace {

// GDAL is loaded when a raster is first met, not linked: it brings a hundred shared
// libraries whose loading would otherwise cost every run of the program a tenth of a
// second. The members carry GDAL's own names and types.
struct GdalApi {
    decltype(&::GDALAllRegister) GDALAllRegister;
    decltype(&::CPLPushErrorHandler) CPLPushErrorHandler;
    decltype(&::CPLPopErrorHandler) CPLPopErrorHandler;
    decltype(&::CPLQuietErrorHandler) CPLQuietErrorHandler;
    decltype(&::CPLErrorReset) CPLErrorReset;
    decltype(&::CPLGetLastErrorMsg) CPLGetLastErrorMsg;
    decltype(&::CPLGetLastErrorType) CPLGetLastErrorType;
    decltype(&::GDALOpenEx) GDALOpenEx;
    decltype(&::GDALClose) GDALClose;
    decltype(&::GDALGetRasterCount) GDALGetRasterCount;
    decltype(&::GDALGetGeoTransform) GDALGetGeoTransform;
    decltype(&::GDALGetSpatialRef) GDALGetSpatialRef;
    decltype(&::GDALGetRasterXSize) GDALGetRasterXSize;
    decltype(&::GDALGetRasterYSize) GDALGetRasterYSize;
    decltype(&::GDALGetRasterBand) GDALGetRasterBand;
    decltype(&::GDALGetRasterNoDataValue) GDALGetRasterNoDataValue;
    decltype(&::GDALRasterIO) GDALRasterIO;
    decltype(&::GDALGetDriverByName) GDALGetDriverByName;
    decltype(&::GDALCreate) GDALCreate;
    decltype(&::GDALSetGeoTransform) GDALSetGeoTransform;
    decltype(&::GDALSetSpatialRef) GDALSetSpatialRef;
    decltype(&::GDALSetRasterNoDataValue) GDALSetRasterNoDataValue;
    decltype(&::OSRIsProjected) OSRIsProjected;
    decltype(&::OSRIsGeographic) OSRIsGeographic;
    decltype(&::OSRGetName) OSRGetName;
    decltype(&::OSRNewSpatialReference) OSRNewSpatialReference;
    decltype(&::OSRImportFromEPSG) OSRImportFromEPSG;
    decltype(&::OSRSetAxisMappingStrategy) OSRSetAxisMappingStrategy;
    decltype(&::OSRDestroySpatialReference) OSRDestroySpatialReference;
};

template <typename Function>
bool bind(void* library, const char* name, Function& function) {
    function = reinterpret_cast<Function>(dlsym(library, name));
    return function != nullptr;
}

// GDAL's functions, or null when the library cannot be loaded (`why` then says so).
const GdalApi* loadGdal(std::string& why) {
    static GdalApi api;
    static std::string failure;
    static bool loaded = false;
    static std::once_flag once;
    std::call_once(once, [] {
        void* library = dlopen(GEOIDBATCH_GDAL_LIBRARY, RTLD_NOW | RTLD_LOCAL);
        if (library == nullptr) {
            const char* reason = dlerror();
            failure = std::string("GDAL is not installed (") + (reason != nullptr ? reason : GEOIDBATCH_GDAL_LIBRARY) + ")";
            return;
        }
        loaded = bind(library, "GDALAllRegister", api.GDALAllRegister) &&
                 bind(library, "CPLPushErrorHandler", api.CPLPushErrorHandler) &&
                 bind(library, "CPLPopErrorHandler", api.CPLPopErrorHandler) &&
                 bind(library, "CPLQuietErrorHandler", api.CPLQuietErrorHandler) &&
                 bind(library, "CPLErrorReset", api.CPLErrorReset) &&
                 bind(library, "CPLGetLastErrorMsg", api.CPLGetLastErrorMsg) &&
                 bind(library, "CPLGetLastErrorType", api.CPLGetLastErrorType) &&
                 bind(library, "GDALOpenEx", api.GDALOpenEx) && bind(library, "GDALClose", api.GDALClose) &&
                 bind(library, "GDALGetRasterCount", api.GDALGetRasterCount) &&
                 bind(library, "GDALGetGeoTransform", api.GDALGetGeoTransform) &&
                 bind(library, "GDALGetSpatialRef", api.GDALGetSpatialRef) &&
                 bind(library, "GDALGetRasterXSize", api.GDALGetRasterXSize) &&
                 bind(library, "GDALGetRasterYSize", api.GDALGetRasterYSize) &&
                 bind(library, "GDALGetRasterBand", api.GDALGetRasterBand) &&
                 bind(library, "GDALGetRasterNoDataValue", api.GDALGetRasterNoDataValue) &&
                 bind(library, "GDALRasterIO", api.GDALRasterIO) &&
                 bind(library, "GDALGetDriverByName", api.GDALGetDriverByName) &&
                 bind(library, "GDALCreate", api.GDALCreate) &&
                 bind(library, "GDALSetGeoTransform", api.GDALSetGeoTransform) &&
                 bind(library, "GDALSetSpatialRef", api.GDALSetSpatialRef) &&
                 bind(library, "GDALSetRasterNoDataValue", api.GDALSetRasterNoDataValue) &&
                 bind(library, "OSRIsProjected", api.OSRIsProjected) &&
                 bind(library, "OSRIsGeographic", api.OSRIsGeographic) && bind(library, "OSRGetName", api.OSRGetName) &&
                 bind(library, "OSRNewSpatialReference", api.OSRNewSpatialReference) &&
                 bind(library, "OSRImportFromEPSG", api.OSRImportFromEPSG) &&
                 bind(library, "OSRSetAxisMappingStrategy", api.OSRSetAxisMappingStrategy) &&
                 bind(library, "OSRDestroySpatialReference", api.OSRDestroySpatialReference);
        if (!loaded) {
            failure = std::string("the GDAL installed lacks a function this program needs (") + GEOIDBATCH_GDAL_LIBRARY + ")";
            return;
        }
        api.GDALAllRegister();
    });
    why = failure;
    return loaded ? &api : nullptr;
}

// Loaded GDAL, or a GridFileError about `path`.
const GdalApi& requireGdal(const std::filesystem::path& path) {
    std::string why;
    const GdalApi* api = loadGdal(why);
    if (api == nullptr) throw GridFileError("cannot write " + path.string() + ": " + why);
    return *api;
}

// GDAL's own messages are turned into the program's: nothing of GDAL's reaches the
// console while one of these lives.
class QuietGdal {
public:
    explicit QuietGdal(const GdalApi& api) : api_(api) {
        api_.CPLPushErrorHandler(api_.CPLQuietErrorHandler);
        api_.CPLErrorReset();
    }
    ~QuietGdal() { api_.CPLPopErrorHandler(); }
    QuietGdal(const QuietGdal&) = delete;
    QuietGdal& operator=(const QuietGdal&) = delete;
    std::string lastMessage() const {
        const char* message = api_.CPLGetLastErrorMsg();
        return message != nullptr && *message != '\0' ? message : "no reason given";
    }

private:
    const GdalApi& api_;
};

class Dataset {
public:
    Dataset(const GdalApi& api, GDALDatasetH handle) : api_(api), handle_(handle) {}
    ~Dataset() {
        if (handle_ != nullptr) api_.GDALClose(handle_);
    }
    Dataset(const Dataset&) = delete;
    Dataset& operator=(const Dataset&) = delete;
    GDALDatasetH get() const { return handle_; }
    // Closing flushes a written file: its failure is the write's.
    bool close() {
        api_.CPLErrorReset();
        api_.GDALClose(std::exchange(handle_, nullptr));
        return api_.CPLGetLastErrorType() < CE_Failure;
    }

private:
    const GdalApi& api_;
    GDALDatasetH handle_;
};

std::string shown(const std::filesystem::path& path) { return path.string(); }

GridFileError notAGrid(const std::filesystem::path& path, const std::string& why) {
    return GridFileError(shown(path) + ": " + why);
}

void checkGeographic(const GdalApi& api, GDALDatasetH dataset, const std::filesystem::path& path) {
    OGRSpatialReferenceH reference = api.GDALGetSpatialRef(dataset);
    if (reference == nullptr) return;  // no coordinate system stated: taken as degrees
    if (api.OSRIsProjected(reference) != 0) {
        const char* name = api.OSRGetName(reference);
        throw notAGrid(path, std::string("a projected raster (") + (name != nullptr ? name : "unnamed") +
                                 "); convert it to geographic coordinates first (gdalwarp -t_srs EPSG:4326)");
    }
    if (api.OSRIsGeographic(reference) == 0) throw notAGrid(path, "not in geographic coordinates");
}

}  // namespace

bool gdalAvailable() { return true; }

std::optional<NodeGrid> readRaster(const std::filesystem::path& path, std::string& why) {
    const GdalApi* loaded = loadGdal(why);
    if (loaded == nullptr) return std::nullopt;
    const GdalApi& api = *loaded;
    const QuietGdal quiet(api);
    const std::string name = path.string();
    const Dataset dataset(api, api.GDALOpenEx(name.c_str(), GDAL_OF_RASTER | GDAL_OF_READONLY, nullptr, nullptr, nullptr));
    if (dataset.get() == nullptr) {
        why = quiet.lastMessage();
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
    int hasNoData = 0;
    const double noData = api.GDALGetRasterNoDataValue(band, &hasNoData);
    const auto noDataNode = static_cast<float>(noData);
    grid.nodes.resize(static_cast<std::size_t>(rows) * static_cast<std::size_t>(columns));
    for (int line = 0; line < rows; ++line) {
        const int row = northUp ? rows - 1 - line : line;
        float* values = grid.nodes.data() + static_cast<std::size_t>(row) * static_cast<std::size_t>(columns);
        if (api.GDALRasterIO(band, GF_Read, 0, line, columns, 1, values, columns, 1, GDT_Float32, 0, 0) != CE_None) {
            throw GridFileError("cannot read " + shown(path) + ": " + quiet.lastMessage());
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
    const GdalApi& api = requireGdal(path);
    const QuietGdal quiet(api);
    GDALDriverH driver = api.GDALGetDriverByName("GTiff");
    if (driver == nullptr) throw GridFileError("cannot write " + shown(path) + ": GDAL has no GeoTIFF driver");
    const std::string name = path.string();
    const int rows = grid.header.rowCount;
    const int columns = grid.header.columnCount;
    const char* options[] = {"COMPRESS=DEFLATE", "PREDICTOR=3", nullptr};
    Dataset dataset(api, api.GDALCreate(driver, name.c_str(), columns, rows, 1, GDT_Float32, const_cast<char**>(options)));
    if (dataset.get() == nullptr) throw GridFileError("cannot write " + shown(path) + ": " + quiet.lastMessage());

    const GridEntry entry = gridEntryFromHeader(grid.header);
    double transform[6] = {entry.westLon - 0.5 * entry.lonSpacing, entry.lonSpacing, 0.0,
                           entry.northLat + 0.5 * entry.latSpacing, 0.0, -entry.latSpacing};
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
        written = api.GDALRasterIO(band, GF_Write, 0, k, columns, 1, line.data(), columns, 1, GDT_Float32, 0, 0) == CE_None;
    }
    if (!written || !dataset.close()) throw GridFileError("cannot write " + shown(path) + ": " + quiet.lastMessage());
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
    throw GridFileError("cannot write " + path.string() + ": this build writes GeoTIFF only with GDAL");
}

}  // namespace geoidbatch

#endif
