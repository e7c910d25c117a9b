#pragma once
// GeoTIFF grids as PROJ publishes them (us_noaa_g2018u0.tif, egm96_15.tif), and any
// single-band GeoTIFF of geoid heights on latitude and longitude, read through GDAL. GDAL
// is not linked: a build made with its headers (geotiff_grid.cpp) loads it by its
// versioned name when a GeoTIFF is first read, so that neither the program nor the library
// pays for it (a hundred shared libraries) until a file needs it; a build without them
// (geotiff_absent.cpp) refuses GeoTIFF and says why.
//
// What is read:
// - one band of Byte, Int16, UInt16, Int32, UInt32, Float32 or Float64 nodes; a node is
//   offset + scale x stored (the band's scale and offset) computed in double and rounded
//   once to single precision; the band's no-data value, compared with the stored value,
//   gives NaN;
// - the geotransform, north-up or south-up, not rotated; a node sits where the file's
//   registration says: on the tie point for pixel-is-point (AREA_OR_POINT=Point), at the
//   centre of its pixel for pixel-is-area;
// - the metadata: TYPE (VERTICAL_OFFSET_GEOGRAPHIC_TO_VERTICAL, or none), grid_name,
//   target_crs_epsg_code or target_crs_wkt, and the band's unit (metres, or none stated);
// - a file of one grid: a file of several subgrids (TIFF directories that are not
//   overviews) is refused with their count, as are a projected grid, a unit not metres,
//   several bands, no geotransform and a rotated one.
//
// Decoding allocates the image (std::bad_alloc when it cannot) and throws nothing else;
// it may run on several threads at once.

#include <span>

#include "format/foreign_grids.h"

namespace geoidbatch {

/// Whether the file starts as a TIFF does (classic or BigTIFF, either byte order).
bool isTiff(std::span<const unsigned char> file);

/// Decodes the GeoTIFF whose bytes are `file` into `imageFor`'s image (or one of its own
/// header), format "GeoTIFF", with the name and vertical CRS the file states. A file
/// refused has a fault that says what is wrong; `notReadHere` where this build or
/// machine cannot read GeoTIFF at all (no GDAL).
GridDecoding decodeGeoTiffGrid(std::span<const unsigned char> file, const ImageFor& imageFor);

}  // namespace geoidbatch
