#include "engine/grid.h"

#include <cerrno>
#include <limits>
#include <string>

namespace geoidbatch {

namespace {

constexpr int MAX_NODES_PER_READ = 8;

std::string systemText(int code) {
    char text[200];
    describeSystemError(code, text, sizeof text);
    return text;
}

bool isAbsence(int code) {
#ifdef _WIN32
    return code == 2 || code == 3;  // ERROR_FILE_NOT_FOUND, ERROR_PATH_NOT_FOUND
#else
    return code == ENOENT;
#endif
}

}  // namespace

GridExtent gridExtent(const GridEntry& entry) {
    return GridExtent{entry.southLat, entry.northLat, entry.westLon, entry.eastLon};
}

GridExtent coveredExtent(const GridEntry& entry) {
    // The very bounds the coverage test compares with.
    return GridExtent{entry.southLat + entry.latSpacing, entry.northLat - entry.latSpacing,
                      entry.westLon + entry.lonSpacing, entry.eastLon - entry.lonSpacing};
}

GridOpening openGrid(const std::filesystem::path& path, bool absentIsExpected) {
    GridOpening opening;
    GridReport& report = opening.report;
    report.path = path;
    MappedFile file(openFileForReading(path));
    if (!isOpen(file.handle())) {
        const int code = lastSystemError();
        report.state = absentIsExpected && isAbsence(code) ? GridState::absent : GridState::cannotOpen;
        if (report.state == GridState::cannotOpen) report.reason = systemText(code);
        return opening;
    }
    if (FileIdentity identity; identifyFile(file.handle(), identity)) opening.identity = identity;

    unsigned char header[HEADER_READ_SIZE];
    const std::int64_t got = file.readAt(header, HEADER_READ_SIZE, 0);
    if (got < 0) {
        report.state = GridState::cannotOpen;
        report.reason = systemText(lastSystemError());
        return opening;
    }
    if (got < static_cast<std::int64_t>(HEADER_READ_SIZE)) {
        report.state = GridState::shortFile;
        report.fileLength = static_cast<std::uint64_t>(got);
        report.reason = std::to_string(got) + " bytes, shorter than a header and one node (48 bytes)";
        return opening;
    }

    const GridEntry entry = gridEntryFromHeader(decodeGridHeader(header));
    report.header = entry;
    report.neededLength = gridFileLength(entry);
    if (const char* fault = gridHeaderFault(entry)) {
        report.state = GridState::unsoundHeader;
        report.reason = fault;
        const std::int64_t length = fileLength(file.handle());
        if (length >= 0) report.fileLength = static_cast<std::uint64_t>(length);
        return opening;
    }

    file.mapWhole();
    report.state = GridState::loaded;
    report.fileLength = file.length() == MappedFile::UNKNOWN_LENGTH ? 0 : file.length();
    report.extent = gridExtent(entry);
    report.covered = coveredExtent(entry);
    opening.grid = Grid{entry, std::move(file)};
    return opening;
}

void readNodesCarefully(const Grid& grid, std::int64_t row, std::int64_t column, int count, float* values) {
    const GridEntry& entry = grid.entry;
    const float missing = std::numeric_limits<float>::quiet_NaN();
    const std::int64_t first = column < 1 ? 1 : column;
    const std::int64_t lastWanted = column + count - 1;
    const std::int64_t last = lastWanted > entry.columnCount ? entry.columnCount : lastWanted;
    if (row < 1 || row > entry.rowCount || first > last) {
        for (int k = 0; k < count; ++k) values[k] = missing;
        return;
    }

    const std::uint64_t offset = nodeByteOffset(entry.columnCount, row, first);
    const int skipped = static_cast<int>(first - column);
    const int inGrid = static_cast<int>(last - first + 1);
    unsigned char raw[4 * MAX_NODES_PER_READ];
    const std::int64_t got = grid.file.readAt(raw, 4 * static_cast<std::size_t>(inGrid), offset);
    const int present = got < 0 ? 0 : static_cast<int>(got / 4);
    decodeNodes(raw, present, values + skipped);
    for (int k = 0; k < skipped; ++k) values[k] = missing;
    for (int k = skipped + present; k < count; ++k) values[k] = missing;
}

void prefetchNodes(const Grid& grid, std::int64_t row, std::int64_t column, int rows, int count) {
    const GridEntry& entry = grid.entry;
    const unsigned char* bytes = grid.file.bytes();
    if (bytes == nullptr || row < 1 || row + rows - 1 > entry.rowCount || column < 1 ||
        column + count - 1 > entry.columnCount) {
        return;
    }
    const std::uint64_t runBytes = 4 * static_cast<std::uint64_t>(count);
    const std::uint64_t rowBytes = 4 * static_cast<std::uint64_t>(entry.columnCount);
    const std::uint64_t first = nodeByteOffset(entry.columnCount, row, column);
    if (first + rowBytes * static_cast<std::uint64_t>(rows - 1) + runBytes > grid.file.length()) return;
    // A run may straddle two cache lines: ask for both ends.
    for (const unsigned char* run = bytes + first; rows > 0; --rows, run += rowBytes) {
        __builtin_prefetch(run);
        __builtin_prefetch(run + runBytes - 1);
    }
}

}  // namespace geoidbatch
