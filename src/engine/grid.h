#pragma once
// One grid: its header with the derived bounds, and its open file. Opening judges the
// header before anything trusts it; node reads never reach past the grid or the file.

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <optional>

#include "geoidbatch/grid_report.h"
#include "format/grid_format.h"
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

/// Opens the grid file at `path`, reads and judges its header, and maps the file. A file
/// that does not exist is reported absent when `absentIsExpected` (one of a directory's
/// fixed names), otherwise as a file that cannot be opened.
GridOpening openGrid(const std::filesystem::path& path, bool absentIsExpected);

/// The area a loaded grid spans, and the area it serves (one spacing less on every side).
GridExtent gridExtent(const GridEntry& entry);
GridExtent coveredExtent(const GridEntry& entry);

/// The coverage test: whether `covered` (a grid's coveredExtent) holds the position,
/// boundary included.
inline bool covers(const GridExtent& covered, double lat, double lon) {
    return covered.southLat <= lat && lat <= covered.northLat && covered.westLon <= lon &&
           lon <= covered.eastLon;
}

/// readNodes for runs that reach outside the grid, the file or a mapping.
void readNodesCarefully(const Grid& grid, std::int64_t row, std::int64_t column, int count, float* values);

/// Reads `count` (at most 8) consecutive nodes of `row`, from `column` eastward, into
/// `values`. A node outside the grid's rows and columns, or beyond the end of the file,
/// reads as a quiet NaN.
inline void readNodes(const Grid& grid, std::int64_t row, std::int64_t column, int count, float* values) {
    // Nearly every run lies inside a mapped grid: a plain copy then, inlined at its caller.
    const GridEntry& entry = grid.entry;
    const unsigned char* bytes = grid.file.bytes();
    if (std::endian::native == std::endian::little && bytes != nullptr && row >= 1 &&
        row <= entry.rowCount && column >= 1 && column + count - 1 <= entry.columnCount) {
        const std::uint64_t offset = nodeByteOffset(entry.columnCount, row, column);
        const std::uint64_t size = 4 * static_cast<std::uint64_t>(count);
        if (offset + size <= grid.file.length()) {
            std::memcpy(values, bytes + offset, static_cast<std::size_t>(size));
            return;
        }
    }
    readNodesCarefully(grid, row, column, count, values);
}

/// Hints that the nodes of `rows` consecutive rows from `row`, `count` columns each from
/// `column`, are needed soon. It reads nothing itself and does nothing unless the whole
/// block lies inside the grid and a mapping of the file.
void prefetchNodes(const Grid& grid, std::int64_t row, std::int64_t column, int rows, int count);

}  // namespace geoidbatch
