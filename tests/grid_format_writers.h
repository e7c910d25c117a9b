#pragma once
// Small writers of grid files in the other formats the library reads (GTX, the grid file
// format big-endian, ISG, PGM geoid), from a header and a node function as gridFileBytes
// takes them: nodeValue(row, column), rows from 1 at the south, columns from 1 at the
// west. Written here from the formats' descriptions, so that the readers are checked
// against files they did not make.

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "format/byte_order.h"
#include "format/grid_format.h"
#include "format/gtx_format.h"

namespace format_writers {

using Bytes = std::vector<unsigned char>;

template <typename T>
void appendBigEndian(Bytes& bytes, T value) {
    unsigned char stored[sizeof(T)];
    geoidbatch::storeInOrder(value, stored, std::endian::big);
    bytes.insert(bytes.end(), stored, stored + sizeof(T));
}

/// GTX: the 40-byte big-endian header, then big-endian nodes from the south; NaN as -88.8888.
template <typename NodeValue>
Bytes gtxBytes(const geoidbatch::GridHeader& header, NodeValue nodeValue) {
    Bytes bytes;
    for (const double value : {header.southLat, header.westLon, header.latSpacing, header.lonSpacing}) {
        appendBigEndian(bytes, value);
    }
    appendBigEndian(bytes, header.rowCount);
    appendBigEndian(bytes, header.columnCount);
    for (int row = 1; row <= header.rowCount; ++row) {
        for (int column = 1; column <= header.columnCount; ++column) {
            const float value = nodeValue(row, column);
            appendBigEndian(bytes, std::isnan(value) ? -88.8888f : value);
        }
    }
    return bytes;
}

/// The grid file format with every field and node big-endian.
template <typename NodeValue>
Bytes bigEndianGridBytes(const geoidbatch::GridHeader& header, NodeValue nodeValue) {
    Bytes bytes;
    for (const double value : {header.southLat, header.westLon, header.latSpacing, header.lonSpacing}) {
        appendBigEndian(bytes, value);
    }
    for (const std::int32_t value : {header.rowCount, header.columnCount, header.kind}) appendBigEndian(bytes, value);
    for (int row = 1; row <= header.rowCount; ++row) {
        for (int column = 1; column <= header.columnCount; ++column) appendBigEndian(bytes, nodeValue(row, column));
    }
    return bytes;
}

/// How an ISG file states its grid.
struct IsgStyle {
    std::string version = "2.0";  ///< "1.0" writes no version key
    bool cellEdges = false;       ///< bounds on the cell edges, not on the outer nodes
    bool dms = false;             ///< coordinates in dms
};

inline std::string isgAngle(double degrees, bool dms) {
    char text[64];
    if (!dms) {
        std::snprintf(text, sizeof text, "%.17g", degrees);
        return text;
    }
    const long seconds = std::lround(std::fabs(degrees) * 3600.0);
    std::snprintf(text, sizeof text, "%s%ld\xC2\xB0%02ld'%02ld\"", degrees < 0 ? "-" : "", seconds / 3600,
                  seconds / 60 % 60, seconds % 60);
    return text;
}

/// An ISG file of the grid: version 2.0 with ':' after the keys, or 1.0 and 1.01 with
/// '='; rows from the north; NaN as the nodata value -9999.
template <typename NodeValue>
std::string isgText(const geoidbatch::GridHeader& header, NodeValue nodeValue, const IsgStyle& style) {
    const geoidbatch::GridEntry entry = geoidbatch::gridEntryFromHeader(header);
    const double halfLat = style.cellEdges ? header.latSpacing / 2 : 0.0;
    const double halfLon = style.cellEdges ? header.lonSpacing / 2 : 0.0;
    const bool two = style.version == "2.0";
    const std::string is = two ? " : " : " = ";
    std::string text = "comment: made for a test\nbegin_of_head ================================================\n";
    text += "model name" + is + "TEST\n";
    if (two) text += "data ordering" + is + "N-to-S, W-to-E\ncoord type" + is + "geodetic\n";
    text += std::string(two ? "coord units" : "coord units") + is + (style.dms ? "dms" : "deg") + "\n";
    text += "lat min" + is + isgAngle(header.southLat - halfLat, style.dms) + "\n";
    text += "lat max" + is + isgAngle(entry.northLat + halfLat, style.dms) + "\n";
    text += "lon min" + is + isgAngle(header.westLon - halfLon, style.dms) + "\n";
    text += "lon max" + is + isgAngle(entry.eastLon + halfLon, style.dms) + "\n";
    text += "delta lat" + is + isgAngle(header.latSpacing, style.dms) + "\n";
    text += "delta lon" + is + isgAngle(header.lonSpacing, style.dms) + "\n";
    text += "nrows" + is + std::to_string(header.rowCount) + "\n";
    text += "ncols" + is + std::to_string(header.columnCount) + "\n";
    text += "nodata" + is + "-9999.0000\n";
    if (style.version != "1.0") text += "ISG format" + is + style.version + "\n";
    text += "end_of_head ==================================================\n";
    for (int row = header.rowCount; row >= 1; --row) {
        for (int column = 1; column <= header.columnCount; ++column) {
            const float value = nodeValue(row, column);
            char node[32];
            if (std::isnan(value)) {
                std::snprintf(node, sizeof node, " -9999.0000");
            } else {
                std::snprintf(node, sizeof node, " %.9g", static_cast<double>(value));
            }
            text += node;
        }
        text += "\n";
    }
    return text;
}

/// A PGM geoid file of `width` x `height` nodes round the globe, rows from 90N, columns
/// from 0E, each stored(row, column) counted from 0 at the north-west; 65535 for no data.
template <typename Stored>
Bytes pgmBytes(int width, int height, double offset, double scale, Stored stored) {
    char head[256];
    std::snprintf(
        head, sizeof head,
        "P5\n# Geoid file in PGM format for a test\n# Offset %.17g\n# Scale %.17g\n# Origin 90N 0E\n%d %d\n65535\n",
        offset, scale, width, height);
    Bytes bytes(head, head + std::string(head).size());
    for (int row = 0; row < height; ++row) {
        for (int column = 0; column < width; ++column) {
            const unsigned value = stored(row, column);
            bytes.push_back(static_cast<unsigned char>(value >> 8));
            bytes.push_back(static_cast<unsigned char>(value & 0xFF));
        }
    }
    return bytes;
}

}  // namespace format_writers
