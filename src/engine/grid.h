#pragma once
// One grid: its header with the derived bounds, and its open file. Opening judges the
// file and its header before anything trusts them; node reads never reach past the grid
// or the file.

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <optional>

#include "geoidbatch/grid_report.h"
#include "geoidbatch/grid_set.h"

#include "engine/grid_geometry.h"
#include "format/grid_format.h"
#include "format/intrinsics.h"
#include "io/mapped_file.h"

namespace geoidbatch {

/// A loaded grid. Move-only: it owns its file.
struct Grid {
    GridEntry entry;
    MappedFile file;
};

/// What opening one grid file gave: the grid when it can be used, and the report either
/// way.
struct GridOpening {
    std::optional<Grid> grid;
    GridReport report;
    /// The file's identity, whenever it opened and the system could tell it: a set opens
    /// each file once.
    std::optional<FileIdentity> identity;
};

/// How a file that does not exist is reported: absent (one of a directory's fixed names,
/// which may well be missing) or as a file that cannot be opened (one the caller named).
enum class MissingFile : std::uint8_t { absent, cannotOpen };

/// Opens the grid file at `path`, judges it and its header as `check` says, and maps the
/// file. A file that is not a regular file is not read at all.
GridOpening openGrid(const std::filesystem::path& path, MissingFile missing, FileCheck check);

/// Where `node` (counted from 0) lies in a file of the grid format with `columnCount` columns.
inline std::uint64_t nodeOffset(std::int32_t columnCount, const NodeIndex& node) {
    return nodeByteOffset(columnCount, GridNode{node.row + 1, node.column + 1});
}

namespace detail {
/// readNodeRun for runs that reach outside the grid, the file or a mapping.
void readNodeRunCarefully(const Grid& grid, const NodeIndex& first, int count, float* values);
}  // namespace detail

/// Reads `count` (at most 8) consecutive nodes of one row, from `first` eastward, into
/// `values`. A node outside the grid's rows and columns, or beyond the end of the file,
/// reads as a quiet NaN.
inline void readNodeRun(const Grid& grid, const NodeIndex& first, int count, float* values) {
    // Nearly every run lies inside a mapped grid: a plain copy then, inlined at its caller.
    const GridEntry& entry = grid.entry;
    const unsigned char* bytes = grid.file.bytes();
    if (std::endian::native == std::endian::little && bytes != nullptr && first.row >= 0 &&
        first.row < entry.rowCount && first.column >= 0 && first.column + count <= entry.columnCount) {
        const std::uint64_t offset = nodeOffset(entry.columnCount, first);
        const std::uint64_t size = 4 * static_cast<std::uint64_t>(count);
        if (offset + size <= grid.file.length()) {
            std::memcpy(values, bytes + offset, static_cast<std::size_t>(size));
            return;
        }
    }
    detail::readNodeRunCarefully(grid, first, count, values);
}

/// Where the SIZE x SIZE nodes from `first` northward and eastward lie in the mapping of
/// the file, the block's rows `rowBytes` apart: null unless the whole block lies inside the
/// grid and its mapping, as nearly every one does, and the file's floats are this machine's.
template <int SIZE>
[[gnu::always_inline]] inline const unsigned char* mappedNodeBlock(const Grid& grid, const NodeIndex& first,
                                                                   std::uint64_t& rowBytes) {
    const GridEntry& entry = grid.entry;
    const unsigned char* bytes = grid.file.bytes();
    if (std::endian::native != std::endian::little || bytes == nullptr || first.row < 0 ||
        first.row + SIZE > entry.rowCount || first.column < 0 || first.column + SIZE > entry.columnCount) {
        return nullptr;
    }
    const std::uint64_t offset = nodeOffset(entry.columnCount, first);
    rowBytes = 4 * static_cast<std::uint64_t>(entry.columnCount);
    constexpr auto LAST = static_cast<std::uint64_t>(SIZE - 1);
    constexpr auto RUN_BYTES = static_cast<std::uint64_t>(4 * SIZE);
    if (offset + (rowBytes * LAST) + RUN_BYTES > grid.file.length()) return nullptr;
    return bytes + offset;
}

/// Reads the SIZE x SIZE nodes from `first` northward and eastward: row k of the block
/// into rows[k][0..SIZE-1], each node as readNodeRun reads it. A block inside the grid and
/// its mapping, as nearly every one is, is judged once for all its rows.
template <int SIZE, std::size_t STRIDE>
[[gnu::always_inline]] inline void readNodeBlock(const Grid& grid, const NodeIndex& first, float (*rows)[STRIDE]) {
    static_assert(SIZE <= static_cast<int>(STRIDE));
    std::uint64_t rowBytes = 0;
    if (const unsigned char* block = mappedNodeBlock<SIZE>(grid, first, rowBytes)) {
        constexpr auto RUN_BYTES = static_cast<std::size_t>(4 * SIZE);
        for (int k = 0; k < SIZE; ++k)
            std::memcpy(rows[k], block + (rowBytes * static_cast<std::uint64_t>(k)), RUN_BYTES);
        return;
    }
    for (int k = 0; k < SIZE; ++k) readNodeRun(grid, NodeIndex{first.row + k, first.column}, SIZE, rows[k]);
}

/// Hints that the SIZE x SIZE nodes from `first` northward and eastward are needed soon.
/// It reads nothing itself and does nothing unless mappedNodeBlock finds them in place.
/// Inline: the bulk query asks it for every position.
template <int SIZE>
[[gnu::always_inline]] inline void prefetchNodeBlock(const Grid& grid, const NodeIndex& first) {
    std::uint64_t rowBytes = 0;
    const unsigned char* run = mappedNodeBlock<SIZE>(grid, first, rowBytes);
    if (run == nullptr) return;
    for (int k = 0; k < SIZE; ++k, run += rowBytes) {
        // A run may straddle two cache lines: ask for both ends.
        prefetchForReading(run);
        constexpr auto LAST_BYTE = static_cast<std::ptrdiff_t>((4 * SIZE) - 1);
        prefetchForReading(run + LAST_BYTE);
    }
}

}  // namespace geoidbatch
