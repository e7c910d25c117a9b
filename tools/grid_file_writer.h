#pragma once
// Writing grid files for tests, benchmarks and the bundled examples, with the format's
// own encoders: a header and the nodes, exactly as the program reads them.

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "format/grid_format.h"

/// The 44 header bytes of `header`.
inline std::vector<unsigned char> gridHeaderBytes(const geoidbatch::GridHeader& header) {
    std::vector<unsigned char> bytes(geoidbatch::GRID_HEADER_SIZE);
    geoidbatch::encodeGridHeader(header, bytes.data());
    return bytes;
}

/// A whole grid file: the header, then nodeValue(row, column) for rows 1..rowCount from
/// the south and columns 1..columnCount from the west.
template <typename NodeValue>
std::vector<unsigned char> gridFileBytes(const geoidbatch::GridHeader& header, NodeValue nodeValue) {
    std::vector<unsigned char> bytes = gridHeaderBytes(header);
    bytes.reserve(bytes.size() +
                  4 * static_cast<std::size_t>(header.rowCount) * static_cast<std::size_t>(header.columnCount));
    for (std::int32_t row = 1; row <= header.rowCount; ++row) {
        for (std::int32_t column = 1; column <= header.columnCount; ++column) {
            const float value = nodeValue(row, column);
            unsigned char node[4];
            geoidbatch::encodeNodes(&value, 1, node);
            bytes.insert(bytes.end(), node, node + 4);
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
