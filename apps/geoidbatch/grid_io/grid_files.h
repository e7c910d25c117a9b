#pragma once
// Whole grids read into memory and written out, for conversion: the grid file format in
// either byte order, GTX, ISG and PGM geoid files (read as the library reads them), and
// through GDAL (when built with it) any single-band raster in
// geographic coordinates. Node values keep their bits from reading to writing; only a
// format's no-data value becomes NaN, and NaN the no-data value of a format that has one.

#include <cstdint>
#include <filesystem>

#include "grid_io/node_grid.h"

namespace geoidbatch {

enum class GridFileFormat : std::uint8_t {
    native,   ///< this program's grid file format, little-endian
    gtx,      ///< GTX, big-endian
    geotiff,  ///< GeoTIFF through GDAL
};

/// The format's name on the command line: "bin", "gtx", "tif".
const char* gridFileFormatName(GridFileFormat format);

/// The format that a file name's extension stands for (.bin, .gtx, .tif or .tiff, in any
/// case); false when the extension names none.
bool formatOfExtension(const std::filesystem::path& path, GridFileFormat& format);

/// Reads the grid at `path`: a .gtx file as GTX; otherwise the grid file format in the
/// byte order that gives a sound header and the file's exact length, or a GTX file of
/// exact length, or an ISG or PGM geoid file, or whatever GDAL reads. Throws CommandError for a file that cannot be
/// read, is truncated, or holds no sound grid.
NodeGrid readGridFile(const std::filesystem::path& path);

/// Writes `grid` to `path` in `format` through a temporary file beside it, renamed into
/// place once complete. An existing `path` is replaced only with `replace`. Throws
/// CommandError; nothing is left behind then.
void writeGridFile(const NodeGrid& grid, const std::filesystem::path& path, GridFileFormat format, bool replace);

/// Whether GeoTIFF and other rasters can be read and written (the program was built with
/// GDAL).
bool rastersAvailable();

}  // namespace geoidbatch
