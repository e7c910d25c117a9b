// The GDAL adapter of a build without GDAL's headers, in gdal_raster.cpp's place: every
// raster is refused with that reason.

#include "grid_io/gdal_raster.h"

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
