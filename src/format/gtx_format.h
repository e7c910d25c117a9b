#pragma once
// The GTX vertical grid format: a 40-byte big-endian header (southLat, westLon,
// latSpacing, lonSpacing as doubles in degrees; rowCount, columnCount as 32-bit
// integers), then rowCount x columnCount big-endian single-precision nodes, row by row
// from the south, each row from the west: the same node order as the grid file format,
// without the kind. GTX_NO_DATA marks a node without a value.
//
// Nothing here throws or allocates.

#include <cstddef>
#include <cstdint>

#include "geoidbatch/grid_header.h"

namespace geoidbatch {

inline constexpr std::size_t GTX_HEADER_SIZE = 40;
inline constexpr float GTX_NO_DATA = -88.8888f;

/// Decodes the 40 header bytes at `bytes`; the kind is 0.
GridHeader decodeGtxHeader(const unsigned char* bytes);

/// Encodes `header` into 40 bytes at `bytes`; the kind is not stored.
void encodeGtxHeader(const GridHeader& header, unsigned char* bytes);

/// Decodes `count` nodes at `bytes`; GTX_NO_DATA becomes a quiet NaN, every other value
/// keeps its bits.
void decodeGtxNodes(const unsigned char* bytes, std::size_t count, float* values);

/// Encodes `count` nodes into 4 * count bytes at `bytes`; a NaN is written as
/// GTX_NO_DATA, as readers of GTX expect, every other value keeps its bits.
void encodeGtxNodes(const float* values, std::size_t count, unsigned char* bytes);

/// The bytes a complete GTX file of this grid holds (negative counts count as 0).
std::uint64_t gtxFileLength(const GridHeader& header);

}  // namespace geoidbatch
