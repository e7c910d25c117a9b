#pragma once
// The GeoTIFF that `geoidbatch raster` writes: the input's size, geotransform, layout
// (tiles or strips, compression, predictor), band description and metadata, with the
// converted cells, their unit and the vertical CRS they are in. The metadata also
// records the conversion: GEOIDBATCH_HEIGHTS (which heights, by which formula),
// GEOIDBATCH_GRIDS (which grids gave N) and GEOIDBATCH_HEIGHT_UNIT.

#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "gdal/gdal_library.h"
#include "raster/raster_source.h"

namespace geoidbatch {

/// What the output is to be, beyond what it takes from the input.
struct OutputPlan {
    CellType type = CellType::float32;
    std::vector<std::string> creationOptions;
    GdalSpatialReference crs;
    std::vector<std::pair<std::string, std::string>> metadata;  ///< set over the input's items
    std::string unitName;
    bool noDataAtCreation = false;  ///< the input's nodata value, declared from the start
    double noData = 0;
    std::string outputName;  ///< OUT as the command line gives it, for messages
};

/// Refuses, before any work, a creation option (NAME=VALUE, -co) that GDAL's `driver` does
/// not take, or takes with no such value, with GDAL's own words. Throws CommandError.
void checkCreationOptions(const GdalLibrary& gdal, const char* driver, const std::vector<std::string>& given);

/// `message` with the name of the hidden `temporary` that OUT is written through, where
/// GDAL put it in its words, replaced by `output`, the name the user knows.
std::string namingOutput(std::string message, const std::filesystem::path& temporary, const std::string& output);

/// The GeoTIFF creation options: a GeoTIFF input's tiles or strips, compression and
/// predictor (horizontal for integer output, where floating point is not allowed), then
/// NUM_THREADS (compression on `threads` threads) and BIGTIFF=IF_SAFER, then `given`
/// (NAME=VALUE, -co), which replace any option of the same name.
std::vector<std::string> outputCreationOptions(const GdalLibrary& gdal, const RasterSource& source, CellType type,
                                               const std::vector<std::string>& given, unsigned threads);

/// Creates the output as a GeoTIFF at `path` (an existing file there is replaced) and
/// describes it as `plan` says; GDAL's warnings go to standard error. Throws CommandError.
GdalDataset createOutput(const GdalLibrary& gdal, const std::filesystem::path& path, const RasterSource& source,
                         const OutputPlan& plan);

/// Puts `crs` in GDAL's side file (PATH.aux.xml) of the closed GeoTIFF at `path`, where
/// GDAL reads it before the keys: for a CRS the keys cannot hold (geoTiffKeysHold).
/// Throws CommandError naming `name`.
void describeInSideFile(const GdalLibrary& gdal, const std::filesystem::path& path, const GdalSpatialReference& crs,
                        const std::string& name);

}  // namespace geoidbatch
