/*
 * Decodes grids in formats other than this program's own grid format into a GridImage: GeoTIFF
 * (handed to decodeGeoTiffGrid), PGM geoid files, ISG text grids, the grid format stored
 * big-endian, and GTX. decodeForeignGrid tries them in turn: TIFF magic bytes, then "P5" and white
 * space, then a begin_of_head marker with only text before it, then binary headers whose stated
 * file length must equal the file's exactly. Each decoder returns either refused(), with a format
 * name and a fault message, or decoded(), with an image. The PGM, ISG and GTX decoders place their
 * nodes through a NodeSink, which takes its image and placement from the caller's ImageFor when
 * one is given; the big-endian decoder fills a fully allocated image itself.
 */
#include "format/foreign_grids.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>
#include <string_view>
#include <utility>
#include <vector>

#include "format/byte_order.h"
#include "format/geotiff_grid.h"
#include "format/grid_format.h"
#include "format/gtx_format.h"

namespace geoidbatch {

namespace {

// Marks a node that has no value: an ISG value equal to the header's nodata, or a stored PGM
// 65535.
constexpr float MISSING = std::numeric_limits<float>::quiet_NaN();

// Writes the node at flat index `index` as a little-endian float, whatever the host's byte order.
void putNode(const GridImage& image, std::uint64_t index, float value) {
    storeInOrder(value, imageNode(image, index), std::endian::little);
}

// to_chars without a precision gives the shortest text that reads back to the same double, so
// messages show 0.1 rather than its full binary expansion; 32 characters hold any double written
// this way.
std::string shortest(double value) {
    char text[32];
    const std::to_chars_result result = std::to_chars(text, text + sizeof text, value);
    return std::string(text, result.ptr);
}

std::string count(std::uint64_t value) { return std::to_string(value); }

// A decoding with no image. lengthFault is set when the fault is that the count of values or bytes
// does not match what the header's counts need.
GridDecoding refused(std::string format, std::string fault, bool lengthFault = false) {
    GridDecoding decoding;
    decoding.format = std::move(format);
    decoding.fault = std::move(fault);
    decoding.lengthFault = lengthFault;
    return decoding;
}

GridDecoding decoded(std::string format, GridImage image) {
    GridDecoding decoding;
    decoding.format = std::move(format);
    decoding.image = std::move(image);
    return decoding;
}

// Both counts are widened to 64 bits before multiplying, so two int32 counts near their maximum do
// not overflow.
std::uint64_t nodeCount(const GridHeader& header) {
    return static_cast<std::uint64_t>(header.rowCount) * static_cast<std::uint64_t>(header.columnCount);
}

// ---- binary grids: the grid file format big-endian, and GTX

bool soundHeader(const GridHeader& header) { return gridHeaderFault(gridEntryFromHeader(header)) == nullptr; }

// A header that reads as a grid on the globe: a damaged file with such a header is taken
// as one of this format, where random bytes almost never give one.
bool plausibleHeader(const GridHeader& header) {
    // Allows latitudes one degree past either pole, longitudes from -360 to 720, and spacings from
    // 1e-6 up to half a circle for latitude and a full circle for longitude.
    if (!soundHeader(header)) return false;
    const GridEntry entry = gridEntryFromHeader(header);
    constexpr double LEAST_SPACING = 1e-6;
    return entry.southLat >= -91.0 && entry.northLat <= 91.0 && entry.westLon >= -360.0 && entry.eastLon <= 720.0 &&
           entry.latSpacing >= LEAST_SPACING && entry.lonSpacing >= LEAST_SPACING && entry.latSpacing <= 180.0 &&
           entry.lonSpacing <= 360.0;
}

std::string lengthFaultText(std::uint64_t length, const GridHeader& header, std::uint64_t needed) {
    return count(length) + " bytes where its header's " + count(static_cast<std::uint64_t>(header.rowCount)) +
           " rows x " + count(static_cast<std::uint64_t>(header.columnCount)) + " columns need " + count(needed);
}

// The caller has already checked that the file length equals gridFileLength, so every read at
// nodes + 4 * k stays inside the file. Each node is turned from big-endian into the image's
// little-endian order; no ImageFor is used, so the result is always a fully allocated image.
GridDecoding bigEndianGrid(std::span<const unsigned char> file, const GridHeader& header) {
    GridImage image = allocatedImage(header);
    const unsigned char* nodes = file.data() + GRID_HEADER_SIZE;
    const std::uint64_t total = nodeCount(header);
    for (std::uint64_t k = 0; k < total; ++k) putNode(image, k, loadInOrder<float>(nodes + 4 * k, std::endian::big));
    return decoded("grid file, big-endian", std::move(image));
}

// GTX nodes are decoded one at a time. File row 0 goes to sink row 0, the southern row of the
// image, so no rows are flipped here, unlike ISG and PGM.
GridDecoding gtxGrid(std::span<const unsigned char> file, const GridHeader& header, const ImageFor& imageFor) {
    NodeSink sink(header, imageFor);
    const unsigned char* nodes = file.data() + GTX_HEADER_SIZE;
    const auto columns = static_cast<std::uint64_t>(header.columnCount);
    for (std::uint64_t row = 0; row < static_cast<std::uint64_t>(header.rowCount); ++row) {
        for (std::uint64_t column = 0; column < columns; ++column) {
            float value = 0;
            decodeGtxNodes(nodes + 4 * (row * columns + column), 1, &value);
            sink.put(FileNode{row, column}, value);
        }
    }
    return decoded("GTX", std::move(sink.image));
}

// ---- text

bool isSpace(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' || c == '\f'; }

// Strips ASCII white space from both ends; text made only of white space becomes empty.
std::string_view trimmed(std::string_view text) {
    while (!text.empty() && isSpace(text.front())) text.remove_prefix(1);
    while (!text.empty() && isSpace(text.back())) text.remove_suffix(1);
    return text;
}

// Lower case, runs of white space as one space: "Delta  Lat" and "delta lat" are one key.
std::string normalKey(std::string_view text) {
    // After trimming, the first character is never white space, so key.back() is read only once
    // key holds a character. For example, "  Delta \t Lat " becomes "delta lat".
    std::string key;
    for (const char c : trimmed(text)) {
        if (isSpace(c)) {
            if (key.back() != ' ') key += ' ';
        } else {
            key += static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
        }
    }
    return key;
}

// from_chars does not accept a leading '+', so one is removed first. The whole trimmed text must
// be used up: "+2" gives 2, but "1.5x" fails.
bool wholeDouble(std::string_view text, double& value) {
    text = trimmed(text);
    if (!text.empty() && text.front() == '+') text.remove_prefix(1);
    const std::from_chars_result result = std::from_chars(text.data(), text.data() + text.size(), value);
    return !text.empty() && result.ec == std::errc() && result.ptr == text.data() + text.size();
}

// No '+' is removed here, so "+5" fails. The whole trimmed text must be one integer that fits
// int64.
bool wholeInteger(std::string_view text, std::int64_t& value) {
    text = trimmed(text);
    const std::from_chars_result result = std::from_chars(text.data(), text.data() + text.size(), value);
    return !text.empty() && result.ec == std::errc() && result.ptr == text.data() + text.size();
}

// ---- ISG

// An angle in dms as ISG writes it (-12°30'15.5", or with spaces or colons between the
// parts): whole seconds make the exact count of seconds, divided once.
bool dmsAngle(std::string_view text, double& value) {
    // Numbers are read left to right and separators are skipped. "-12°30'15.5\"" gives parts 12,
    // 30 and 15.5, which is 45015.5 seconds, so the value is -12.5043055… degrees. Only one
    // division by 3600 is done, on the total of seconds.
    text = trimmed(text);
    bool negative = false;
    if (!text.empty() && (text.front() == '-' || text.front() == '+')) {
        negative = text.front() == '-';
        text.remove_prefix(1);
    }
    double parts[3] = {0, 0, 0};
    int found = 0;
    const char* at = text.data();
    const char* end = text.data() + text.size();
    while (at < end) {
        if ((*at >= '0' && *at <= '9') || *at == '.') {
            if (found == 3) return false;
            // A fourth number fails. A lone "." fails too, because from_chars finds no digits.
            const std::from_chars_result result = std::from_chars(at, end, parts[found]);
            if (result.ec != std::errc()) return false;
            at = result.ptr;
            ++found;
        } else {
            // Separators: the degree sign in UTF-8 or Latin-1, quotes, letters d m s, spaces, colons.
            const auto c = static_cast<unsigned char>(*at);
            // 0xC2 then 0xB0 is the UTF-8 degree sign, and 0xB0 alone is the Latin-1 one.
            const bool separator = c == 0xC2 || c == 0xB0 || c == '\'' || c == '"' || c == ':' || c == 'd' ||
                                   c == 'm' || c == 's' || isSpace(*at);
            if (!separator) return false;
            ++at;
        }
    }
    // Degrees alone ("45") are allowed. Minutes or seconds of 60 or more fail.
    if (found == 0 || parts[1] >= 60 || parts[2] >= 60) return false;
    const double seconds = parts[0] * 3600.0 + parts[1] * 60.0 + parts[2];
    value = (negative ? -seconds : seconds) / 3600.0;
    return true;
}

// Holds the entries in file order, with keys already put through normalKey. find returns the first
// entry whose key matches, so lookups must use lower case with single spaces.
struct IsgHeader {
    std::vector<std::pair<std::string, std::string>> entries;

    const std::string* find(std::string_view key) const {
        for (const auto& entry : entries) {
            if (entry.first == key) return &entry.second;
        }
        return nullptr;
    }
};

// How an axis's bounds state its nodes: the first node's coordinate, or a fault.
bool isgAxis(const char* minKey, double low, double high, const char* deltaKey, double delta, const char* countKey,
             std::int64_t nodes, bool& onNodes, std::string& fault) {
    // Steps must lie within 1e-6 of a whole number that is at least 1; NaN steps, and bounds that
    // run backwards, fail here. For lat 40 to 50 in steps of 0.5 there are 20 cells: nrows 21
    // means the bounds lie on the outer nodes, and nrows 20 means they lie on the cell edges.
    const double steps = (high - low) / delta;
    const double whole = std::round(steps);
    if (!(std::fabs(steps - whole) <= 1e-6) || whole < 1) {
        fault = std::string(minKey) + " " + shortest(low) + " to " + shortest(high) + " is not a whole number of " +
                deltaKey + " " + shortest(delta);
        return false;
    }
    const auto cells = static_cast<std::int64_t>(whole);
    if (nodes == cells + 1) {
        onNodes = true;
    } else if (nodes == cells) {
        onNodes = false;
    } else {
        fault = std::string(countKey) + " is " + count(static_cast<std::uint64_t>(nodes)) + " where " + minKey + " " +
                shortest(low) + " to " + shortest(high) + " in steps of " + shortest(delta) + " give " +
                count(static_cast<std::uint64_t>(cells + 1)) + " (bounds on the outer nodes) or " +
                count(static_cast<std::uint64_t>(cells)) + " (bounds on the cell edges)";
        return false;
    }
    return true;
}

// begin is where begin_of_head starts. Header lines run from the line after it up to end_of_head.
// A line without ':' or '=' is skipped; otherwise the text before the first of them is the key and
// the rest is the value.
GridDecoding isgGrid(std::string_view text, std::size_t begin, const ImageFor& imageFor) {
    std::string format = "ISG";
    const std::size_t headStart = text.find('\n', begin);
    const std::size_t end = text.find("end_of_head", begin);
    if (headStart == std::string_view::npos || end == std::string_view::npos || end < headStart) {
        return refused(format, "no end_of_head line after begin_of_head");
    }
    IsgHeader header;
    for (std::size_t at = headStart + 1; at < end;) {
        std::size_t lineEnd = text.find('\n', at);
        // The last header line may end at end_of_head itself rather than at a newline.
        if (lineEnd == std::string_view::npos || lineEnd > end) lineEnd = end;
        const std::string_view line = text.substr(at, lineEnd - at);
        at = lineEnd + 1;
        if (trimmed(line).empty()) continue;
        const std::size_t split = line.find_first_of(":=");
        if (split == std::string_view::npos) continue;
        header.entries.emplace_back(normalKey(line.substr(0, split)), std::string(trimmed(line.substr(split + 1))));
    }
    const std::string* version = header.find("isg format");
    // A header with no isg format key is named, and read, as version 1.0.
    format = "ISG " + (version != nullptr ? *version : std::string("1.0"));
    if (version != nullptr && *version != "1.0" && *version != "1.01" && *version != "2.0") {
        return refused(format, "ISG format " + *version + " is not one of 1.0, 1.01 and 2.0");
    }
    if (const std::string* type = header.find("coord type"); type != nullptr && normalKey(*type) != "geodetic") {
        return refused(format, "coord type " + *type +
                                   ": only geodetic grids, on latitude and longitude, are read; a projected grid "
                                   "needs its projection, which this program does not apply");
    }
    if (const std::string* kind = header.find("data format"); kind != nullptr && normalKey(*kind) != "grid") {
        return refused(format, "data format " + *kind + ": only grids are read");
    }
    if (const std::string* ordering = header.find("data ordering")) {
        std::string order = normalKey(*ordering);
        // Spaces are removed so that "N-to-S, W-to-E" and "n-to-s,w-to-e" match alike.
        order.erase(std::remove(order.begin(), order.end(), ' '), order.end());
        if (order != "n-to-s,w-to-e") return refused(format, "data ordering " + *ordering + ", not N-to-S, W-to-E");
    }
    bool dms = false;
    if (const std::string* units = header.find("coord units")) {
        const std::string unit = normalKey(*units);
        if (unit == "dms") {
            dms = true;
        } else if (unit != "deg") {
            return refused(format, "coord units " + *units + ", not deg or dms");
        }
    }
    // Read in this order into angles[], as degrees or as dms according to coord units.
    const char* angleKeys[] = {"lat min", "lat max", "lon min", "lon max", "delta lat", "delta lon"};
    double angles[6] = {};
    for (int k = 0; k < 6; ++k) {
        const std::string* value = header.find(angleKeys[k]);
        if (value == nullptr) return refused(format, std::string("no ") + angleKeys[k] + " in the header");
        if (!(dms ? dmsAngle(*value, angles[k]) : wholeDouble(*value, angles[k]))) {
            return refused(
                format, std::string(angleKeys[k]) + " " + *value + " is not an angle in " + (dms ? "dms" : "degrees"));
        }
        if (!std::isfinite(angles[k])) return refused(format, std::string(angleKeys[k]) + " is not finite");
    }
    std::int64_t counts[2] = {};
    const char* countKeys[] = {"nrows", "ncols"};
    for (int k = 0; k < 2; ++k) {
        const std::string* value = header.find(countKeys[k]);
        if (value == nullptr) return refused(format, std::string("no ") + countKeys[k] + " in the header");
        // Counts are held to int32, the type of GridHeader's counts.
        if (!wholeInteger(*value, counts[k]) || counts[k] < 1 || counts[k] > std::numeric_limits<std::int32_t>::max()) {
            return refused(format, std::string(countKeys[k]) + " " + *value + " is not a count of nodes");
        }
    }
    const double latMin = angles[0], latMax = angles[1], lonMin = angles[2], lonMax = angles[3];
    const double deltaLat = angles[4], deltaLon = angles[5];
    // Checked before isgAxis divides by the deltas.
    if (!(deltaLat > 0) || !(deltaLon > 0)) return refused(format, "delta lat and delta lon must be positive");
    bool rowsOnNodes = false;
    bool columnsOnNodes = false;
    std::string fault;
    if (!isgAxis("lat min..lat max", latMin, latMax, "delta lat", deltaLat, "nrows", counts[0], rowsOnNodes, fault) ||
        !isgAxis("lon min..lon max", lonMin, lonMax, "delta lon", deltaLon, "ncols", counts[1], columnsOnNodes,
                 fault)) {
        return refused(format, fault);
    }
    // One GridHeader places both axes by their node centres, so both axes must state their bounds
    // the same way.
    if (rowsOnNodes != columnsOnNodes) {
        return refused(format, std::string("nrows states the bounds on the ") +
                                   (rowsOnNodes ? "outer nodes" : "cell edges") + " but ncols on the " +
                                   (columnsOnNodes ? "outer nodes" : "cell edges"));
    }
    float noData = MISSING;
    bool hasNoData = false;
    if (const std::string* value = header.find("nodata")) {
        double stated = 0;
        if (!wholeDouble(*value, stated)) return refused(format, "nodata " + *value + " is not a number");
        // Converted to float so that it compares equal to values that are read as floats.
        noData = static_cast<float>(stated);
        hasNoData = true;
    }

    GridHeader grid;
    grid.latSpacing = deltaLat;
    grid.lonSpacing = deltaLon;
    // With bounds on the cell edges, the first node lies half a step inside: lat min 40 with delta
    // 0.5 gives southLat 40.25.
    grid.southLat = rowsOnNodes ? latMin : latMin + deltaLat / 2;
    grid.westLon = columnsOnNodes ? lonMin : lonMin + deltaLon / 2;
    grid.rowCount = static_cast<std::int32_t>(counts[0]);
    grid.columnCount = static_cast<std::int32_t>(counts[1]);
    if (const char* bad = gridHeaderFault(gridEntryFromHeader(grid))) return refused(format, bad);

    NodeSink sink(grid, imageFor);
    const std::uint64_t total = nodeCount(grid);
    const auto columns = static_cast<std::uint64_t>(grid.columnCount);
    const auto rows = static_cast<std::uint64_t>(grid.rowCount);
    // Values start on the line after the one holding end_of_head. If there is none, no value is
    // read and the count check below refuses the file.
    std::size_t at = text.find('\n', end);
    at = at == std::string_view::npos ? text.size() : at + 1;
    const char* cursor = text.data() + at;
    const char* last = text.data() + text.size();
    std::uint64_t read = 0;
    for (;;) {
        while (cursor < last && isSpace(*cursor)) ++cursor;
        if (cursor == last) break;
        const char* tokenEnd = cursor;
        while (tokenEnd < last && !isSpace(*tokenEnd)) ++tokenEnd;
        // Checked only once another token is found, so white space after the last value is
        // allowed.
        if (read == total) return refused(format, "more values than nrows x ncols (" + count(total) + ")", true);
        // The message quotes the token as written, cut to 40 characters.
        const char* from = *cursor == '+' ? cursor + 1 : cursor;
        float value = 0;
        const std::from_chars_result result = std::from_chars(from, tokenEnd, value);
        // The whole token must be one float: "1.5e" fails, and so does a value out of float range.
        if (result.ec != std::errc() || result.ptr != tokenEnd) {
            return refused(
                format,
                "value " + std::string(cursor, std::min<std::size_t>(static_cast<std::size_t>(tokenEnd - cursor), 40)) +
                    " (row " + count(read / columns + 1) + ", column " + count(read % columns + 1) +
                    " from the north-west) is not a number");
        }
        if (hasNoData && value == noData) value = MISSING;
        // Rows come from the north; the image's from the south.
        const std::uint64_t row = rows - 1 - read / columns;
        sink.put(FileNode{row, read % columns}, value);
        ++read;
        cursor = tokenEnd;
    }
    if (read != total) {
        return refused(format, count(read) + " values where nrows x ncols need " + count(total), true);
    }
    GridDecoding decoding = decoded(format, std::move(sink.image));
    // ISG 2.0 writes "---" for a key it has no value for.
    if (const std::string* name = header.find("model name"); name != nullptr && *name != "---") {
        // Kept only when stated and not "---".
        decoding.modelName = *name;
    }
    return decoding;
}

// ---- PGM

GridDecoding pgmGrid(std::span<const unsigned char> file, const ImageFor& imageFor) {
    // The caller has checked "P5" and a white space byte at index 2, so parsing starts at byte 2.
    // Width, height and maximum value are read as tokens, with '#' comment lines allowed between
    // them; only Offset, Scale and Origin comments are used. Nodes follow as exactly two
    // big-endian bytes each.
    const std::string format = "PGM geoid";
    const auto* text = reinterpret_cast<const char*>(file.data());
    const std::size_t size = file.size();
    std::size_t at = 2;
    std::int64_t numbers[3] = {};
    int found = 0;
    std::string offsetText;
    std::string scaleText;
    std::string origin;
    bool hasOffset = false;
    bool hasScale = false;
    while (found < 3) {
        while (at < size && isSpace(text[at])) ++at;
        if (at >= size) return refused(format, "the header ends before its width, height and maximum value");
        if (text[at] == '#') {
            std::size_t lineEnd = at;
            while (lineEnd < size && text[lineEnd] != '\n') ++lineEnd;
            const std::string_view comment = trimmed(std::string_view(text + at + 1, lineEnd - at - 1));
            const std::size_t space = comment.find_first_of(" \t");
            const std::string_view word = comment.substr(0, space);
            const std::string_view value =
                space == std::string_view::npos ? std::string_view() : trimmed(comment.substr(space));
            if (word == "Offset") {
                hasOffset = true;
                offsetText = value;
            } else if (word == "Scale") {
                hasScale = true;
                scaleText = value;
            } else if (word == "Origin") {
                origin = value;
            }
            // Stops on the newline, which the next pass skips as white space.
            at = lineEnd;
            continue;
        }
        std::size_t tokenEnd = at;
        while (tokenEnd < size && !isSpace(text[tokenEnd])) ++tokenEnd;
        if (!wholeInteger(std::string_view(text + at, tokenEnd - at), numbers[found]) || numbers[found] < 1) {
            return refused(format, "the header's width, height and maximum value are not positive whole numbers");
        }
        ++found;
        at = tokenEnd;
    }
    // One white space character ends the header; the nodes follow.
    if (at >= size) return refused(format, "no nodes after the header", true);
    // Skips the single white space byte that ends the header; the next byte is already node data,
    // even if it looks like white space.
    ++at;
    const std::int64_t width = numbers[0];
    const std::int64_t height = numbers[1];
    if (numbers[2] != 65535) {
        return refused(format, "maximum value " + count(static_cast<std::uint64_t>(numbers[2])) +
                                   ", where geoid files hold 16-bit nodes (65535)");
    }
    // Height must be at least 2 because latSpacing divides by height - 1.
    if (width < 2 || height < 2 || width > std::numeric_limits<std::int32_t>::max() ||
        height > std::numeric_limits<std::int32_t>::max()) {
        return refused(format, "width and height must each be at least 2");
    }
    if (!hasOffset) return refused(format, "no # Offset comment, which states what a stored 0 stands for");
    if (!hasScale) return refused(format, "no # Scale comment, which states what one step of a stored value is");
    double offset = 0;
    double scale = 0;
    if (!wholeDouble(offsetText, offset) || !std::isfinite(offset)) {
        return refused(format, "# Offset " + offsetText + " is not a number");
    }
    if (!wholeDouble(scaleText, scale) || !std::isfinite(scale)) {
        return refused(format, "# Scale " + scaleText + " is not a number");
    }
    // Origin is optional. normalKey turns "90N 0E" into "90n 0e".
    if (!origin.empty() && normalKey(origin) != "90n 0e") {
        return refused(format, "# Origin " + origin + ", where geoid files start at 90N 0E");
    }
    const std::uint64_t total = static_cast<std::uint64_t>(width) * static_cast<std::uint64_t>(height);
    // The node bytes must fill the rest of the file exactly. total is at most about 2^62, so 2 *
    // total still fits in 64 bits.
    if (size - at != 2 * total) {
        return refused(format,
                       count(size - at) + " bytes of nodes where " + count(static_cast<std::uint64_t>(width)) + " x " +
                           count(static_cast<std::uint64_t>(height)) + " nodes need " + count(2 * total),
                       true);
    }
    GridHeader grid;
    grid.southLat = -90.0;
    grid.westLon = 0.0;
    // Rows run from pole to pole with both poles as nodes: height 181 gives 1 degree. Columns wrap
    // around 360 degrees, so width 360 gives 1 degree with no repeated column at 360.
    grid.latSpacing = 180.0 / static_cast<double>(height - 1);
    grid.lonSpacing = 360.0 / static_cast<double>(width);
    grid.rowCount = static_cast<std::int32_t>(height);
    grid.columnCount = static_cast<std::int32_t>(width);
    NodeSink sink(grid, imageFor);
    const unsigned char* nodes = file.data() + at;
    const auto columns = static_cast<std::uint64_t>(width);
    for (std::uint64_t row = 0; row < static_cast<std::uint64_t>(height); ++row) {
        // The file's first row is the northern one (origin 90N), so rows are flipped into the
        // image's south-first order.
        const std::uint64_t southRow = static_cast<std::uint64_t>(height) - 1 - row;
        for (std::uint64_t column = 0; column < columns; ++column) {
            const unsigned char* stored = nodes + 2 * (row * columns + column);
            const unsigned raw = (unsigned{stored[0]} << 8) | stored[1];
            // A stored 65535 means no value; any other stored value is converted by scaledNode
            // with the stated scale and offset.
            const float value = raw == 65535 ? MISSING : scaledNode(static_cast<double>(raw), scale, offset);
            sink.put(FileNode{southRow, column}, value);
        }
    }
    return decoded(format, std::move(sink.image));
}

// False when the file is shorter than the magic bytes.
bool startsWith(std::span<const unsigned char> file, std::string_view magic) {
    return file.size() >= magic.size() && std::memcmp(file.data(), magic.data(), magic.size()) == 0;
}

// Where "begin_of_head" starts, within the text before it that an ISG file may carry;
// npos when the file is not ISG.
std::size_t isgBegin(std::span<const unsigned char> file) {
    // Only the first 64 KiB are searched, so a marker that starts later is not found.
    constexpr std::size_t SEARCHED = 1 << 16;
    const std::string_view head(reinterpret_cast<const char*>(file.data()), std::min(file.size(), SEARCHED));
    const std::size_t begin = head.find("begin_of_head");
    if (begin == std::string_view::npos) return begin;
    // Text only, before the header: a binary file that happens to hold the words is not ISG.
    for (std::size_t k = 0; k < begin; ++k) {
        const auto c = static_cast<unsigned char>(head[k]);
        // Any control byte other than white space before the marker means the file is not ISG.
        if (c < 0x20 && !isSpace(head[k])) return std::string_view::npos;
    }
    return begin;
}

}  // namespace

// With an imageFor, the image comes from it and it is handed placement_; otherwise a full image is
// allocated for the header and the placement keeps its initial values. columns_ is taken from the
// image's own header, which may differ from the file's.
NodeSink::NodeSink(const GridHeader& header, const ImageFor& imageFor) {
    if (imageFor) {
        image = imageFor(header, placement_);
    } else {
        image = allocatedImage(header);
    }
    columns_ = static_cast<std::uint64_t>(image.header.columnCount);
}

// When turn is nonzero, columns at or beyond turn are dropped and the rest are rotated left by
// columnShift, modulo turn. With turn 360 and shift 180, column 10 becomes -170 and then 190. The
// row and column offsets are added after that.
void NodeSink::put(const FileNode& node, float value) const {
    auto c = static_cast<std::int64_t>(node.column);
    if (placement_.turn != 0) {
        if (c >= placement_.turn) return;
        c -= placement_.columnShift;
        if (c < 0) c += placement_.turn;
    }
    const auto imageRow = static_cast<std::uint64_t>(static_cast<std::int64_t>(node.row) + placement_.rowOffset);
    const auto imageColumn = static_cast<std::uint64_t>(c + placement_.columnOffset);
    putNode(image, imageRow * columns_ + imageColumn, value);
}

// Matches the classic TIFF ('*') and BigTIFF ('+') magic numbers in both little-endian ("II") and
// big-endian ("MM") byte order.
bool isTiff(std::span<const unsigned char> file) {
    using namespace std::string_view_literals;
    return startsWith(file, "II*\0"sv) || startsWith(file, "MM\0*"sv) || startsWith(file, "II+\0"sv) ||
           startsWith(file, "MM\0+"sv);
}

// The image is the encoded header followed by 4 bytes per node. make_unique_for_overwrite leaves
// the node bytes uninitialised, so every node has to be written before the image is used.
GridImage allocatedImage(const GridHeader& header) {
    GridImage image;
    image.header = header;
    image.length = GRID_HEADER_SIZE + 4 * nodeCount(header);
    image.bytes = std::make_unique_for_overwrite<unsigned char[]>(static_cast<std::size_t>(image.length));
    encodeGridHeader(header, image.bytes.get());
    return image;
}

// Returns an empty GridDecoding, with no format and no fault, when the file matches none of these
// formats.
GridDecoding decodeForeignGrid(std::span<const unsigned char> file, const ImageFor& imageFor) {
    const std::uint64_t length = file.size();
    if (isTiff(file)) return decodeGeoTiffGrid(file, imageFor);
    if (startsWith(file, "P5") && file.size() > 2 && isSpace(static_cast<char>(file[2]))) {
        return pgmGrid(file, imageFor);
    }
    if (const std::size_t begin = isgBegin(file); begin != std::string_view::npos) {
        return isgGrid(std::string_view(reinterpret_cast<const char*>(file.data()), file.size()), begin, imageFor);
    }
    GridHeader bigEndian;
    GridHeader gtx;
    // Each header is decoded only when the file is long enough to hold it; every later use repeats
    // the same length test.
    if (file.size() >= GRID_HEADER_SIZE) bigEndian = decodeGridHeader(file.data(), std::endian::big);
    if (file.size() >= GTX_HEADER_SIZE) gtx = decodeGtxHeader(file.data());
    // A sound header alone is not enough: the length it describes must equal the file's length
    // exactly.
    if (file.size() >= GRID_HEADER_SIZE && soundHeader(bigEndian) && gridFileLength(bigEndian) == length) {
        return bigEndianGrid(file, bigEndian);
    }
    if (file.size() >= GTX_HEADER_SIZE && soundHeader(gtx) && gtxFileLength(gtx) == length) {
        return gtxGrid(file, gtx, imageFor);
    }
    // The two headers share their first 40 bytes: a damaged file is named GTX, the common one.
    const bool ownPlausible = file.size() >= GRID_HEADER_SIZE && plausibleHeader(decodeGridHeader(file.data()));
    if (!ownPlausible && file.size() >= GTX_HEADER_SIZE && plausibleHeader(gtx)) {
        // Reports how many bytes the GTX header needs against how many the file has.
        return refused("GTX", lengthFaultText(length, gtx, gtxFileLength(gtx)), true);
    }
    return GridDecoding{};
}

}  // namespace geoidbatch
