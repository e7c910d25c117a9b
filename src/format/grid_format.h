#pragma once
// The grid file format: a 44-byte header, then the nodes as single-precision values, row
// by row from the south, each row from the west, all little-endian. Node (r, c), counted
// from 1 at the south-west corner, lies at byte 44 + 4 * ((r - 1) * columnCount + (c - 1)).
// Also the eighteen fixed file names of the batch run, in their order of priority.
//
// Nothing here throws or allocates.

#include <bit>
#include <cstddef>
#include <cstdint>

#include "geoidbatch/grid_header.h"

namespace geoidbatch {

inline constexpr int GRID_FILE_COUNT = 18;
inline constexpr std::size_t GRID_HEADER_SIZE = 44;
/// The header and the first node: a grid without one whole node is not loaded.
inline constexpr std::size_t HEADER_READ_SIZE = 48;

/// Grid file names in order of priority: where two grids cover a position, the earlier
/// one supplies the value. The order is deliberate, not alphabetical.
inline constexpr const char* GRID_FILE_NAMES[GRID_FILE_COUNT] = {
    "k7306u00.bin", "k7306a00.bin", "k7306a01.bin", "k7306a02.bin", "k7306a03.bin", "k7306a04.bin",
    "k7306u01.bin", "k7306u02.bin", "k7306u03.bin", "k7306u04.bin", "k7306u05.bin", "k7306u06.bin",
    "k7306u07.bin", "k7306u08.bin", "k7306h00.bin", "k7306p00.bin", "k7306s00.bin", "k7306g00.bin",
};

/// A header with the latitude of its last row and the longitude of its last column,
/// derived once, as the coverage test and the interpolation use them.
struct GridEntry : GridHeader {
    double northLat = 0;
    double eastLon = 0;
};

/// Decodes the 44 header bytes at `bytes`, stored in `order`.
GridHeader decodeGridHeader(const unsigned char* bytes, std::endian order = std::endian::little);

/// Encodes `header` into 44 bytes at `bytes`, little-endian.
void encodeGridHeader(const GridHeader& header, unsigned char* bytes);

/// Encodes `count` node values into 4 * count bytes at `bytes`, little-endian.
void encodeNodes(const float* values, std::size_t count, unsigned char* bytes);

/// The entry of a grid with this header, with its derived northern and eastern bounds.
GridEntry gridEntryFromHeader(const GridHeader& header);

/// Judges whether a grid can be interpolated soundly: finite origin, positive finite
/// spacings, at least one row and one column, finite derived bounds. Returns null when it
/// can, else what is wrong, naming the field ("latSpacing is not a positive finite number").
const char* gridHeaderFault(const GridEntry& entry);

/// The bytes a complete file of this grid holds.
std::uint64_t gridFileLength(const GridHeader& header);

/// A node as the format counts it: row and column from 1 at the south-west node, rows
/// northward and columns eastward. It may lie outside a grid.
struct GridNode {
    std::int64_t row = 1;
    std::int64_t column = 1;
};

/// Byte position of `node` in a grid with `columnCount` columns; nodes within the grid
/// keep it below 2^64 for any 32-bit counts.
inline std::uint64_t nodeByteOffset(std::int32_t columnCount, const GridNode& node) {
    return GRID_HEADER_SIZE + 4 * (static_cast<std::uint64_t>(node.row - 1) * static_cast<std::uint64_t>(columnCount) +
                                   static_cast<std::uint64_t>(node.column - 1));
}

/// Decodes `count` little-endian node values at `bytes`.
void decodeNodes(const unsigned char* bytes, int count, float* values);

}  // namespace geoidbatch
