#pragma once
// Writing grid files for tests, benchmarks and the bundled examples: a header and the
// nodes, little-endian, exactly as the program reads them.

#include <bit>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "grid_files.h"

inline void appendLittleEndian(std::vector<unsigned char>& bytes, std::uint64_t bits, int width) {
    for (int k = 0; k < width; ++k) bytes.push_back(static_cast<unsigned char>(bits >> (8 * k)));
}

/// The 44 header bytes of `header`.
inline std::vector<unsigned char> gridHeaderBytes(const GridHeader& header) {
    std::vector<unsigned char> bytes;
    for (double field : {header.southLat, header.westLon, header.latSpacing, header.lonSpacing}) {
        appendLittleEndian(bytes, std::bit_cast<std::uint64_t>(field), 8);
    }
    for (std::int32_t field : {header.rowCount, header.columnCount, header.kind}) {
        appendLittleEndian(bytes, static_cast<std::uint32_t>(field), 4);
    }
    return bytes;
}

/// A whole grid file: the header, then nodeValue(row, column) for rows 1..rowCount from
/// the south and columns 1..columnCount from the west.
template <typename NodeValue>
std::vector<unsigned char> gridFileBytes(const GridHeader& header, NodeValue nodeValue) {
    std::vector<unsigned char> bytes = gridHeaderBytes(header);
    bytes.reserve(bytes.size() + 4 * static_cast<std::size_t>(header.rowCount) *
                                     static_cast<std::size_t>(header.columnCount));
    for (std::int32_t row = 1; row <= header.rowCount; ++row) {
        for (std::int32_t column = 1; column <= header.columnCount; ++column) {
            const float value = nodeValue(row, column);
            appendLittleEndian(bytes, std::bit_cast<std::uint32_t>(value), 4);
        }
    }
    return bytes;
}

/// Writes `bytes` to `path`; false on failure.
inline bool writeBytes(const std::string& path, const std::vector<unsigned char>& bytes) {
    std::FILE* file = std::fopen(path.c_str(), "wb");
    if (file == nullptr) return false;
    const bool written = bytes.empty() || std::fwrite(bytes.data(), 1, bytes.size(), file) == bytes.size();
    return std::fclose(file) == 0 && written;
}

inline bool writeText(const std::string& path, const std::string& text) {
    return writeBytes(path, std::vector<unsigned char>(text.begin(), text.end()));
}
