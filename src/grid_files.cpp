/*
 * Opens the exchange and grid files, checks each grid's little-endian header into a GridEntry, and
 * serves node reads either from a read-only mapping or from positioned reads. openDataFiles runs
 * first and packs the opened grid handles. loadGridHeaders then filters them, moves the survivors
 * to the front of the table and prepares node access for each one. readNodesCarefully handles runs
 * that cross the grid's edges or the file's end by writing NaN for every node it did not obtain.
 * prefetchNodes only hints at blocks that lie wholly inside a mapping, and closeGridFile undoes
 * the mapping and the handle.
 */
#include "grid_files.h"

#include <bit>
#include <cmath>
#include <cstring>
#include <limits>

namespace {

// Sizes the stack buffer on readNodesCarefully's unmapped path, so a run passed there must not
// exceed this many nodes.
constexpr int MAX_NODES_PER_READ = 8;

// Copies the raw bytes into an unsigned integer of the same width, swaps them on a big-endian
// host, then reinterprets the bits, so a float or double keeps its exact bit pattern.
template <typename T>
T loadLittleEndian(const unsigned char* bytes) {
    static_assert(sizeof(T) == 4 || sizeof(T) == 8);
    using Bits = std::conditional_t<sizeof(T) == 4, std::uint32_t, std::uint64_t>;
    Bits bits;
    std::memcpy(&bits, bytes, sizeof bits);
    // On a little-endian host the memcpy already yields the value, and the swap is dropped at
    // compile time.
    if constexpr (std::endian::native == std::endian::big) {
        if constexpr (sizeof bits == 4) bits = __builtin_bswap32(bits);
        else bits = __builtin_bswap64(bits);
    }
    return std::bit_cast<T>(bits);
}

void decodeNodes(const unsigned char* bytes, int count, float* values) {
    if constexpr (std::endian::native == std::endian::little) {
        // On a little-endian host the file layout equals the in-memory layout, so one copy decodes
        // all count nodes; count must not be negative.
        std::memcpy(values, bytes, sizeof(float) * static_cast<std::size_t>(count));
    } else {
        for (int k = 0; k < count; ++k) values[k] = loadLittleEndian<float>(bytes + 4 * static_cast<std::size_t>(k));
    }
}

// Once the header is known good, map the whole file so that node reads cost no system
// call. A file that cannot be mapped (or whose length cannot be learned) keeps working
// through positioned reads, which stop at the real end of the file by themselves.
void prepareNodeAccess(GridFile& file) {
    const std::int64_t length = fileLength(file.handle);
    // With the length unknown, the maximum is stored so that readNodesCarefully's file-end clamp
    // never limits a read, and the positioned read alone decides how many bytes exist.
    if (length < 0) {
        file.length = std::numeric_limits<std::uint64_t>::max();
        return;
    }
    // The length is recorded before mapping, so the careful path can clamp against it whether or
    // not a mapping results.
    file.length = static_cast<std::uint64_t>(length);
    file.bytes = mapReadOnly(file.handle, file.length);
}

}  // namespace

int openDataFiles(FileHandle& input, FileHandle& output, GridFile gridFiles[GRID_SLOTS]) {
    input = openFileForReading(INPUT_FILE_NAME);
    output = createFileForWriting(OUTPUT_FILE_NAME);
    const int exchangeCount = (isOpen(input) ? 1 : 0) + (isOpen(output) ? 1 : 0);
    // Both exchange files are attempted before this check, so a failure returns 0 or 1 and no grid
    // file is opened.
    if (exchangeCount != 2) return exchangeCount;

    int gridCount = 0;
    for (const char* name : GRID_FILE_NAMES) {
        const FileHandle handle = openFileForReading(name);
        // Only opened files take a slot, so absent names leave no gaps and priority order is kept;
        // with 18 names at most 18 slots fill.
        if (isOpen(handle)) gridFiles[gridCount++] = GridFile{handle, nullptr, 0};
    }
    return 2 + gridCount;
}

GridHeader decodeGridHeader(const unsigned char* bytes) {
    GridHeader header;
    header.southLat = loadLittleEndian<double>(bytes + 0);
    header.westLon = loadLittleEndian<double>(bytes + 8);
    header.latSpacing = loadLittleEndian<double>(bytes + 16);
    header.lonSpacing = loadLittleEndian<double>(bytes + 24);
    // The counts are read unsigned and cast to signed, so a stored value above 2^31 - 1 becomes
    // negative and isSoundGrid then rejects it.
    header.rowCount = static_cast<std::int32_t>(loadLittleEndian<std::uint32_t>(bytes + 32));
    header.columnCount = static_cast<std::int32_t>(loadLittleEndian<std::uint32_t>(bytes + 36));
    header.kind = static_cast<std::int32_t>(loadLittleEndian<std::uint32_t>(bytes + 40));
    return header;
}

GridEntry gridEntryFromHeader(const GridHeader& header) {
    GridEntry entry;
    entry.southLat = header.southLat;
    entry.westLon = header.westLon;
    entry.latSpacing = header.latSpacing;
    entry.lonSpacing = header.lonSpacing;
    // The count less one is formed in 64 bits so that no count can overflow; it is exact
    // in a double either way, and the coverage test depends on this exact evaluation.
    entry.northLat =
        static_cast<double>(std::int64_t{header.rowCount} - 1) * header.latSpacing + header.southLat;
    entry.eastLon =
        static_cast<double>(std::int64_t{header.columnCount} - 1) * header.lonSpacing + header.westLon;
    entry.rowCount = header.rowCount;
    entry.columnCount = header.columnCount;
    entry.kind = header.kind;
    return entry;
}

bool isSoundGrid(const GridEntry& entry) {
    // A zero, negative or non-finite spacing would let the coverage test admit positions
    // on the grid's edge and then divide by zero when locating them.
    return std::isfinite(entry.southLat) && std::isfinite(entry.westLon) &&
           std::isfinite(entry.latSpacing) && entry.latSpacing > 0 &&
           std::isfinite(entry.lonSpacing) && entry.lonSpacing > 0 && entry.rowCount >= 1 &&
           entry.columnCount >= 1 && std::isfinite(entry.northLat) && std::isfinite(entry.eastLon);
}

int loadGridHeaders(GridFile gridFiles[GRID_SLOTS], unsigned char headerScratch[HEADER_READ_SIZE],
                    GridEntry entries[GRID_SLOTS], int openedCount) {
    int loaded = 0;
    // openedCount also counts the two exchange files, so the grids occupy slots 0 to openedCount -
    // 3; for example, openedCount 5 means slots 0, 1 and 2.
    for (int slot = 0; slot <= openedCount - 3; ++slot) {
        // The slot is copied, so closing a rejected file resets only the copy; the stale slot lies
        // beyond the returned count and means nothing.
        GridFile file = gridFiles[slot];
        // Reading 48 bytes demands the header plus one whole node, so a grid file shorter than
        // that is dropped.
        const bool wholeHeader =
            readAt(file.handle, headerScratch, HEADER_READ_SIZE, 0) ==
            static_cast<std::int64_t>(HEADER_READ_SIZE);
        const GridEntry entry =
            wholeHeader ? gridEntryFromHeader(decodeGridHeader(headerScratch)) : GridEntry{};
        if (!wholeHeader || !isSoundGrid(entry)) {
            closeGridFile(file);
            continue;
        }
        prepareNodeAccess(file);
        entries[loaded] = entry;
        // loaded never exceeds slot, so this write only overwrites slots that have already been
        // read.
        gridFiles[loaded] = file;
        ++loaded;
    }
    return loaded;
}

void readNodesCarefully(const GridFile& file, const GridEntry& entry, std::int64_t row,
                        std::int64_t column, int count, float* values) {
    const float missing = std::numeric_limits<float>::quiet_NaN();
    const std::int64_t first = column < 1 ? 1 : column;
    const std::int64_t lastWanted = column + count - 1;
    // The run is clamped to columns 1 to columnCount. Example: column -1, count 4 and columnCount
    // 10 give first 1, last 2, skipped 2 and inGrid 2.
    const std::int64_t last = lastWanted > entry.columnCount ? entry.columnCount : lastWanted;
    if (row < 1 || row > entry.rowCount || first > last) {
        for (int k = 0; k < count; ++k) values[k] = missing;
        return;
    }

    const std::uint64_t offset = nodeByteOffset(entry.columnCount, row, first);
    const int skipped = static_cast<int>(first - column);
    const int inGrid = static_cast<int>(last - first + 1);
    // Counts the whole nodes the file holds from offset, so a truncated file yields fewer present
    // nodes; with the maximum length this bound never limits.
    const std::uint64_t inFile = offset < file.length ? (file.length - offset) / 4 : 0;
    int present = inFile < static_cast<std::uint64_t>(inGrid) ? static_cast<int>(inFile) : inGrid;

    if (file.bytes != nullptr) {
        decodeNodes(file.bytes + offset, present, values + skipped);
    } else if (present > 0) {
        unsigned char raw[4 * MAX_NODES_PER_READ];
        const std::int64_t got =
            readAt(file.handle, raw, 4 * static_cast<std::size_t>(present), offset);
        // A short or failed read lowers present to the whole nodes received, and a trailing
        // partial node counts as missing.
        present = got < 0 ? 0 : static_cast<int>(got / 4);
        decodeNodes(raw, present, values + skipped);
    }
    // These two loops fill the nodes before the first in-grid column and after the last present
    // one, so all count values are written.
    for (int k = 0; k < skipped; ++k) values[k] = missing;
    for (int k = skipped + present; k < count; ++k) values[k] = missing;
}

void prefetchNodes(const GridFile& file, const GridEntry& entry, std::int64_t row,
                   std::int64_t column, int rows, int count) {
    if (file.bytes == nullptr || row < 1 || row + rows - 1 > entry.rowCount || column < 1 ||
        column + count - 1 > entry.columnCount) {
        return;
    }
    const std::uint64_t runBytes = 4 * static_cast<std::uint64_t>(count);
    const std::uint64_t rowBytes = 4 * static_cast<std::uint64_t>(entry.columnCount);
    const std::uint64_t first = nodeByteOffset(entry.columnCount, row, column);
    // Also gives up if the block's last byte would lie past the mapped length, so every prefetched
    // address lies inside the mapping.
    if (first + rowBytes * static_cast<std::uint64_t>(rows - 1) + runBytes > file.length) return;
    // A run may straddle two cache lines: ask for both ends.
    for (const unsigned char* run = file.bytes + first; rows > 0; --rows, run += rowBytes) {
        __builtin_prefetch(run);
        __builtin_prefetch(run + runBytes - 1);
    }
}

void closeGridFile(GridFile& file) {
    if (file.bytes != nullptr) unmapReadOnly(file.bytes, file.length);
    if (isOpen(file.handle)) closeFile(file.handle);
    // Resets the struct, so a repeated call finds no mapping to release.
    file = GridFile{};
}
