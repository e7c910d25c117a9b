#pragma once
// Grid files: the binary format, the fixed names in their order of priority, opening the
// exchange and grid files, and loading the grid headers into the grid table.
//
// Format (all little-endian): a 44-byte header, then the nodes as single-precision
// values, row by row from the south, each row from the west. Node (r, c), counted from 1
// at the south-west corner, lies at byte 44 + 4 * ((r - 1) * columnCount + (c - 1)).
// Row r lies at latitude southLat + (r - 1) * latSpacing, column c at longitude
// westLon + (c - 1) * lonSpacing; all angles are degrees, longitudes east-positive.
//
// Nothing here throws or allocates; node values are never copied into memory.

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "platform.h"

inline constexpr int GRID_FILE_COUNT = 18;
/// One slot more than there are names; the last is never filled.
inline constexpr int GRID_SLOTS = 19;
inline constexpr std::size_t GRID_HEADER_SIZE = 44;
/// The header and the first node: a grid without one whole node is not loaded.
inline constexpr std::size_t HEADER_READ_SIZE = 48;

/// Grid file names in order of priority: where two grids cover a position, the earlier
/// one supplies the value. The order is deliberate, not alphabetical.
inline constexpr const char* GRID_FILE_NAMES[GRID_FILE_COUNT] = {
    "k7306u00.bin", "k7306a00.bin", "k7306a01.bin", "k7306a02.bin", "k7306a03.bin",
    "k7306a04.bin", "k7306u01.bin", "k7306u02.bin", "k7306u03.bin", "k7306u04.bin",
    "k7306u05.bin", "k7306u06.bin", "k7306u07.bin", "k7306u08.bin", "k7306h00.bin",
    "k7306p00.bin", "k7306s00.bin", "k7306g00.bin",
};

inline constexpr const char* INPUT_FILE_NAME = "input.usr";
inline constexpr const char* OUTPUT_FILE_NAME = "output.usr";

/// The header as stored at the start of every grid file.
struct GridHeader {
    double southLat = 0;    ///< latitude of row 1, degrees
    double westLon = 0;     ///< longitude of column 1, degrees east
    double latSpacing = 0;  ///< degrees from one row to the next
    double lonSpacing = 0;  ///< degrees from one column to the next
    std::int32_t rowCount = 0;
    std::int32_t columnCount = 0;
    std::int32_t kind = 0;  ///< carried along; nothing depends on it
};

/// One loaded grid: the header plus the latitude of the last row and the longitude of
/// the last column, derived once at load.
struct GridEntry {
    double southLat = 0;
    double westLon = 0;
    double latSpacing = 0;
    double lonSpacing = 0;
    double northLat = 0;
    double eastLon = 0;
    std::int32_t rowCount = 0;
    std::int32_t columnCount = 0;
    std::int32_t kind = 0;
};

/// An open grid file. Once its header is loaded the file is mapped read-only where the
/// system allows (`bytes` then holds all `length` bytes); otherwise nodes are read with
/// positioned reads. Either way no read reaches past the file's real end.
struct GridFile {
    FileHandle handle;
    const unsigned char* bytes = nullptr;
    std::uint64_t length = 0;
};

/// The grids of one run. Slot i of `gridFiles` and of `entries` belong to one grid, in
/// the order of priority; slots from `gridCount` on mean nothing.
struct GridTable {
    GridFile gridFiles[GRID_SLOTS];
    GridEntry entries[GRID_SLOTS];
    int gridCount = 0;
};

/// Opens "input.usr" for reading and "output.usr" for writing (creating or emptying it),
/// both always attempted; then, only if both opened, every grid file present, packed
/// into `gridFiles` from slot 0 in order of priority. Returns the number of files
/// opened, the exchange files included: 0 or 1 if an exchange file failed, otherwise 2
/// plus the number of grid files. A failed exchange file leaves its handle closed and
/// the reason in lastSystemError() when the output is the one that failed.
int openDataFiles(FileHandle& input, FileHandle& output, GridFile gridFiles[GRID_SLOTS]);

/// Reads the header of each grid file in slots 0 to openedCount - 3 into `entries` and
/// packs `gridFiles` alike. A grid whose header is short or unsound is closed and
/// dropped; later grids move up. Returns the number of grids loaded.
int loadGridHeaders(GridFile gridFiles[GRID_SLOTS], unsigned char headerScratch[HEADER_READ_SIZE],
                    GridEntry entries[GRID_SLOTS], int openedCount);

/// Decodes the 44 header bytes at `bytes`.
GridHeader decodeGridHeader(const unsigned char* bytes);

/// The entry of a grid with this header, with its derived northern and eastern bounds.
GridEntry gridEntryFromHeader(const GridHeader& header);

/// Judges whether a grid can be interpolated soundly: finite origin, positive finite
/// spacings, at least one row and one column, finite derived bounds.
bool isSoundGrid(const GridEntry& entry);

/// Byte position of node (row, column) in a grid with `columnCount` columns; rows and
/// columns within the grid keep it below 2^64 for any 32-bit counts.
inline std::uint64_t nodeByteOffset(std::int32_t columnCount, std::int64_t row, std::int64_t column) {
    return GRID_HEADER_SIZE +
           4 * (static_cast<std::uint64_t>(row - 1) * static_cast<std::uint64_t>(columnCount) +
                static_cast<std::uint64_t>(column - 1));
}

/// readNodes for runs that reach outside the grid, the file or a mapping.
void readNodesCarefully(const GridFile& file, const GridEntry& entry, std::int64_t row,
                        std::int64_t column, int count, float* values);

/// Reads `count` (at most 8) consecutive nodes of `row`, from `column` eastward, into
/// `values`. A node outside the grid's rows and columns, or beyond the end of the file,
/// reads as a quiet NaN.
inline void readNodes(const GridFile& file, const GridEntry& entry, std::int64_t row,
                      std::int64_t column, int count, float* values) {
    // Nearly every run lies inside a mapped grid: a plain copy then, inlined at its caller.
    if (std::endian::native == std::endian::little && file.bytes != nullptr && row >= 1 &&
        row <= entry.rowCount && column >= 1 && column + count - 1 <= entry.columnCount) {
        const std::uint64_t offset = nodeByteOffset(entry.columnCount, row, column);
        const std::uint64_t size = 4 * static_cast<std::uint64_t>(count);
        if (offset + size <= file.length) {
            std::memcpy(values, file.bytes + offset, static_cast<std::size_t>(size));
            return;
        }
    }
    readNodesCarefully(file, entry, row, column, count, values);
}

/// Hints that the nodes of `rows` consecutive rows from `row`, `count` columns each from
/// `column`, are needed soon. It reads nothing itself and does nothing unless the whole
/// block lies inside the grid and a mapping of the file.
void prefetchNodes(const GridFile& file, const GridEntry& entry, std::int64_t row,
                   std::int64_t column, int rows, int count);

/// Releases a grid file's mapping and closes it.
void closeGridFile(GridFile& file);
