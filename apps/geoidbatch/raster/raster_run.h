#pragma once
// The conversion of a raster's cells, piece by piece: a piece is a window of whole blocks
// of up to PIECE_CELLS cells (or of rows of a block, where one block holds more). The
// calling thread reads pieces in order, worker threads place their cells and convert them,
// and one more thread writes them in order; at most threads + 2 pieces are held at once,
// whatever the raster's size.

#include <cstddef>
#include <cstdint>

namespace geoidbatch {

/// The most cells a piece holds.
inline constexpr std::size_t PIECE_CELLS = std::size_t{1} << 17;

/// The bytes a piece in flight takes for each of its cells, at most: the height read, N,
/// its status, the output cell, and a position and its transformation.
inline constexpr std::size_t BYTES_PER_PIECE_CELL = 8 + 8 + 1 + 8 + 8 + 8 + 8 + 4 + 4;

/// The least of GDAL's block cache during a run, unless GDAL_CACHEMAX sets it. Pieces are
/// read and written once each, in order, so the cache need hold little more than the
/// blocks being read and being filled: a small one has GDAL compress each block as it
/// fills, beside the conversion, and touches no memory that serves nothing.
inline constexpr std::int64_t GDAL_CACHE_BYTES = std::int64_t{8} << 20;

/// Blocks of the input and of the output that the cache holds at least, when that is more.
inline constexpr std::int64_t GDAL_CACHE_BLOCKS = 4;

}  // namespace geoidbatch

#include "geoidbatch/grid_set.h"

#include "gdal/gdal_library.h"
#include "raster/cell_conversion.h"
#include "raster/raster_source.h"

namespace geoidbatch {

/// What a run converts, and how.
struct RasterJob {
    const GdalLibrary* gdal = nullptr;
    const RasterSource* source = nullptr;
    const GridSet* grids = nullptr;
    CellRule rule;
    unsigned threads = 1;      ///< workers that place and convert; 1 does everything on the calling thread
    bool progress = false;     ///< a progress line on standard error
    bool fallThrough = false;  ///< QueryOptions::fallThrough
};

/// Converts every cell of the job's source into band 1 of `output`, which has its size.
/// Throws CommandError when a piece cannot be read or written.
CellCounts convertRaster(const RasterJob& job, GDALDatasetH output);

}  // namespace geoidbatch
