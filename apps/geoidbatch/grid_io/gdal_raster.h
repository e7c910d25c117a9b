#pragma once
// The GDAL adapter: single-band rasters in geographic coordinates in, GeoTIFF out
// (gdal_raster.cpp, where the build finds GDAL's headers); the library itself is loaded
// when a raster is first read or written, so a machine without it runs everything else,
// and a run that meets no raster never pays for loading it. A build without GDAL compiles
// gdal_raster_absent.cpp instead, whose every function reports that rasters are not
// available.

#include <filesystem>
#include <optional>
#include <string>

#include "grid_io/node_grid.h"

namespace geoidbatch {

/// Whether this build reads and writes rasters through GDAL (where GDAL is installed).
bool gdalAvailable();

/// The raster at `path` as a grid, its rows turned to run from the south and its nodes
/// placed at the pixel centres; a node is the band's offset + scale x stored, computed in
/// double and rounded once to float, and the band's no-data value becomes NaN. (GeoTIFF
/// grids are read by the library's own reader, before this.) Nothing when GDAL
/// does not recognise the file or is not installed (`why` then says so). Throws CommandError for a raster
/// that GDAL opens but that is no grid in geographic coordinates (projected, rotated, more
/// than one band, spacing not constant).
std::optional<NodeGrid> readRaster(const std::filesystem::path& path, std::string& why);

/// Writes `grid` as a single-band float32 GeoTIFF in WGS 84 geographic coordinates,
/// north-up, NaN as its no-data value, to `path` (which may exist and is overwritten).
/// Throws CommandError.
void writeGeoTiff(const NodeGrid& grid, const std::filesystem::path& path);

}  // namespace geoidbatch
