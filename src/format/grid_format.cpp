/*
 * Encodes and decodes the grid file format's 44-byte header, with doubles at bytes 0, 8, 16 and 24
 * and 32-bit counts and kind at 32, 36 and 40, and encodes and decodes its nodes. Headers can be
 * decoded in either byte order, so the big-endian variant shares this code, but they are always
 * encoded little-endian. gridEntryFromHeader derives the last row's and last column's positions,
 * and gridHeaderFault judges them together with the stored fields.
 */
#include "format/grid_format.h"

#include <cmath>
#include <cstring>

#include "format/byte_order.h"

namespace geoidbatch {

namespace {

// NaN fails both tests, and zero is not positive.
bool isPositiveFinite(double value) { return std::isfinite(value) && value > 0; }

template <typename T>
void storeLittleEndian(T value, unsigned char* bytes) {
    storeInOrder(value, bytes, std::endian::little);
}

}  // namespace

GridHeader decodeGridHeader(const unsigned char* bytes, std::endian order) {
    GridHeader header;
    header.southLat = loadInOrder<double>(bytes + 0, order);
    header.westLon = loadInOrder<double>(bytes + 8, order);
    header.latSpacing = loadInOrder<double>(bytes + 16, order);
    header.lonSpacing = loadInOrder<double>(bytes + 24, order);
    // Counts are read unsigned and converted to int32, so values above 2^31 - 1 become negative,
    // and gridHeaderFault then reports them as below 1.
    header.rowCount = static_cast<std::int32_t>(loadInOrder<std::uint32_t>(bytes + 32, order));
    header.columnCount = static_cast<std::int32_t>(loadInOrder<std::uint32_t>(bytes + 36, order));
    header.kind = static_cast<std::int32_t>(loadInOrder<std::uint32_t>(bytes + 40, order));
    return header;
}

// Writes the same offsets that decodeGridHeader reads, always little-endian, whatever the host's
// order.
void encodeGridHeader(const GridHeader& header, unsigned char* bytes) {
    storeLittleEndian(header.southLat, bytes + 0);
    storeLittleEndian(header.westLon, bytes + 8);
    storeLittleEndian(header.latSpacing, bytes + 16);
    storeLittleEndian(header.lonSpacing, bytes + 24);
    storeLittleEndian(static_cast<std::uint32_t>(header.rowCount), bytes + 32);
    storeLittleEndian(static_cast<std::uint32_t>(header.columnCount), bytes + 36);
    storeLittleEndian(static_cast<std::uint32_t>(header.kind), bytes + 40);
}

void encodeNodes(const float* values, std::size_t count, unsigned char* bytes) {
    for (std::size_t k = 0; k < count; ++k) storeLittleEndian(values[k], bytes + 4 * k);
}

// On a little-endian host the bytes already hold native floats and are copied whole; elsewhere
// each value is reordered.
void decodeNodes(const unsigned char* bytes, int count, float* values) {
    if constexpr (std::endian::native == std::endian::little) {
        std::memcpy(values, bytes, sizeof(float) * static_cast<std::size_t>(count));
    } else {
        for (int k = 0; k < count; ++k) {
            values[k] = loadInOrder<float>(bytes + 4 * static_cast<std::size_t>(k), std::endian::little);
        }
    }
}

GridEntry gridEntryFromHeader(const GridHeader& header) {
    GridEntry entry;
    static_cast<GridHeader&>(entry) = header;
    // The count less one is formed in 64 bits so that no count can overflow; it is exact
    // in a double either way, and the coverage test depends on this exact evaluation.
    entry.northLat = static_cast<double>(std::int64_t{header.rowCount} - 1) * header.latSpacing + header.southLat;
    entry.eastLon = static_cast<double>(std::int64_t{header.columnCount} - 1) * header.lonSpacing + header.westLon;
    return entry;
}

// Checks run from stored fields to derived bounds, so the first fault found is reported and a
// later one is not.
const char* gridHeaderFault(const GridEntry& entry) {
    // A zero, negative or non-finite spacing would let the coverage test admit positions
    // on the grid's edge and then divide by zero when locating them.
    if (!std::isfinite(entry.southLat)) return "southLat is not a finite number";
    if (!std::isfinite(entry.westLon)) return "westLon is not a finite number";
    if (!isPositiveFinite(entry.latSpacing)) return "latSpacing is not a positive finite number";
    if (!isPositiveFinite(entry.lonSpacing)) return "lonSpacing is not a positive finite number";
    if (entry.rowCount < 1) return "rowCount is below 1";
    if (entry.columnCount < 1) return "columnCount is below 1";
    if (!std::isfinite(entry.northLat)) return "the last row's latitude is not a finite number";
    if (!std::isfinite(entry.eastLon)) return "the last column's longitude is not a finite number";
    return nullptr;
}

// Negative counts count as 0, so such a header gives 44 bytes; for example, 2 rows and 3 columns
// give 44 + 4 * 6 = 68.
std::uint64_t gridFileLength(const GridHeader& header) {
    const auto rows = static_cast<std::uint64_t>(header.rowCount < 0 ? 0 : header.rowCount);
    const auto columns = static_cast<std::uint64_t>(header.columnCount < 0 ? 0 : header.columnCount);
    return GRID_HEADER_SIZE + 4 * rows * columns;
}

}  // namespace geoidbatch
