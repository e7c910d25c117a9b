/*
 * Converts between GridHeader and the big-endian GTX byte layout, and between float arrays and GTX
 * node bytes, all through loadInOrder and storeInOrder with one fixed order. Header fields sit at
 * fixed offsets 0 to 36, and the kind is neither read nor written. The node codecs turn the file's
 * no-data marker into NaN and back, so missing nodes are NaN in memory.
 */
#include "format/gtx_format.h"

#include <cmath>
#include <limits>

#include "format/byte_order.h"

namespace geoidbatch {

namespace {
// Every read and write here passes this order, so results do not depend on the host's byte order.
constexpr std::endian GTX_ORDER = std::endian::big;
}  // namespace

GridHeader decodeGtxHeader(const unsigned char* bytes) {
    GridHeader header;
    header.southLat = loadInOrder<double>(bytes + 0, GTX_ORDER);
    header.westLon = loadInOrder<double>(bytes + 8, GTX_ORDER);
    header.latSpacing = loadInOrder<double>(bytes + 16, GTX_ORDER);
    header.lonSpacing = loadInOrder<double>(bytes + 24, GTX_ORDER);
    // Counts are read as signed 32-bit values; negative ones pass through unchanged and only
    // gtxFileLength clamps them.
    header.rowCount = loadInOrder<std::int32_t>(bytes + 32, GTX_ORDER);
    header.columnCount = loadInOrder<std::int32_t>(bytes + 36, GTX_ORDER);
    return header;
}

void encodeGtxHeader(const GridHeader& header, unsigned char* bytes) {
    storeInOrder(header.southLat, bytes + 0, GTX_ORDER);
    storeInOrder(header.westLon, bytes + 8, GTX_ORDER);
    storeInOrder(header.latSpacing, bytes + 16, GTX_ORDER);
    storeInOrder(header.lonSpacing, bytes + 24, GTX_ORDER);
    storeInOrder(header.rowCount, bytes + 32, GTX_ORDER);
    storeInOrder(header.columnCount, bytes + 36, GTX_ORDER);
}

void decodeGtxNodes(const unsigned char* bytes, std::size_t count, float* values) {
    for (std::size_t k = 0; k < count; ++k) {
        const float value = loadInOrder<float>(bytes + 4 * k, GTX_ORDER);
        // Only an exact match with the marker becomes NaN; any other value, a stored NaN included,
        // is kept as read.
        values[k] = value == GTX_NO_DATA ? std::numeric_limits<float>::quiet_NaN() : value;
    }
}

void encodeGtxNodes(const float* values, std::size_t count, unsigned char* bytes) {
    for (std::size_t k = 0; k < count; ++k) {
        // Any NaN, whatever its payload, is written as the marker.
        storeInOrder(std::isnan(values[k]) ? GTX_NO_DATA : values[k], bytes + 4 * k, GTX_ORDER);
    }
}

std::uint64_t gtxFileLength(const GridHeader& header) {
    const auto rows = static_cast<std::uint64_t>(header.rowCount < 0 ? 0 : header.rowCount);
    const auto columns = static_cast<std::uint64_t>(header.columnCount < 0 ? 0 : header.columnCount);
    // Example: 3 rows and 4 columns give 40 + 4 * 12 = 88 bytes. The counts are widened to 64
    // bits, so two 31-bit counts times 4 cannot wrap.
    return GTX_HEADER_SIZE + 4 * rows * columns;
}

}  // namespace geoidbatch
