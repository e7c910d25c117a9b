#include "engine/grid.h"

#include <limits>
#include <new>
#include <string>
#include <vector>

#include "engine/grid_geometry.h"
#include "engine/grid_layout.h"
#include "format/foreign_formats.h"
#include "format/foreign_grids.h"

namespace geoidbatch {

namespace {

constexpr int MAX_NODES_PER_READ = 8;

std::string systemText(int code) {
    char text[200];
    describeSystemError(code, text, sizeof text);
    return text;
}

// Opens the file, or says in the report why it did not open. Nothing is read from a file
// that is not a regular one.
MappedFile openedOrReported(const std::filesystem::path& path, MissingFile missing, GridReport& report) {
    const RegularFileOpening opening = openRegularFileForReading(path);
    if (isOpen(opening.file)) return MappedFile(opening.file);
    report.state = GridState::cannotOpen;
    if (opening.notRegular != nullptr) {
        report.reason = std::string(opening.notRegular) + ", not a regular file";
        return MappedFile();
    }
    const int code = lastSystemError();
    if (missing == MissingFile::absent && isNoSuchFile(code)) {
        report.state = GridState::absent;
    } else {
        report.reason = systemText(code);
    }
    return MappedFile();
}

// Whether the file's length is what a strict opening accepts for this header: all the
// nodes, and less than a row more (a trailer, say).
bool lengthFits(std::uint64_t length, const GridEntry& entry) {
    const std::uint64_t needed = gridFileLength(entry);
    return length >= needed && length - needed < 4 * static_cast<std::uint64_t>(entry.columnCount);
}

std::string lengthReason(std::uint64_t length, const GridEntry& entry) {
    return std::to_string(length) + " bytes where its header's " + std::to_string(entry.rowCount) + " rows x " +
           std::to_string(entry.columnCount) + " columns need " + std::to_string(gridFileLength(entry));
}

// Judges a file whose header has been read: a fault leaves its state and reason in the
// report and gives false.
bool judgeFile(const unsigned char* head, const GridEntry& entry, FileCheck check, GridReport& report) {
    const char* fault = gridHeaderFault(entry);
    if (check == FileCheck::strict && (fault != nullptr || !lengthFits(report.fileLength, entry))) {
        const ForeignFormat format = foreignFormatOf(std::span(head, HEADER_READ_SIZE), report.fileLength);
        if (format.name != nullptr) {
            report.state = GridState::notGridFile;
            report.format = format.format;
            report.reason = format.name;
            return false;
        }
    }
    if (fault != nullptr) {
        report.state = GridState::unsoundHeader;
        report.reason = fault;
        return false;
    }
    if (check == FileCheck::strict && !lengthFits(report.fileLength, entry)) {
        report.state = GridState::wrongLength;
        report.reason = lengthReason(report.fileLength, entry);
        return false;
    }
    return true;
}

// The whole file, from its mapping or read into `copy`; empty when it cannot be read.
std::span<const unsigned char> wholeFile(const MappedFile& file, std::vector<unsigned char>& copy) {
    if (file.bytes() != nullptr) return {file.bytes(), static_cast<std::size_t>(file.length())};
    if (file.length() == MappedFile::UNKNOWN_LENGTH) return {};
    copy.resize(static_cast<std::size_t>(file.length()));
    if (file.readAt(0, copy.data(), copy.size()) != static_cast<std::int64_t>(copy.size())) return {};
    return copy;
}

// Reads a file in another format this program reads, when it is one: true when the file
// was judged so (loaded into `opening`, or refused in its report).
bool openedForeign(MappedFile& file, GridOpening& opening) {
    GridReport& report = opening.report;
    std::vector<unsigned char> copy;
    const std::span<const unsigned char> bytes = wholeFile(file, copy);
    if (bytes.empty()) return false;
    // Decoded straight into the layout the engine holds it in, whose margins are then
    // filled from its own nodes: opening holds the file and the grid, never two grids.
    NodeLayout layout;
    const auto imageFor = [&layout](const GridHeader& header, NodePlacement& placement) {
        layout = heldLayout(header);
        placement.rowOffset = -layout.first.row;
        placement.columnOffset = -layout.first.column;
        placement.columnShift = layout.columnShift;
        placement.turn = spansAllLongitudes(header) ? layout.base.columnCount : 0;
        return allocatedImage(layout.header);
    };
    GridDecoding decoding = decodeForeignGrid(bytes, imageFor);
    if (decoding.format.empty()) return false;
    report.format = decoding.format;
    report.modelName = decoding.modelName;
    if (!decoding.fault.empty()) {
        report.state = decoding.notReadHere   ? GridState::notGridFile
                       : decoding.lengthFault ? GridState::wrongLength
                                              : GridState::unsoundHeader;
        report.reason = decoding.format + ": " + decoding.fault;
        report.header = GridHeader{};
        report.neededLength = 0;
        return true;
    }
    file = MappedFile();
    copy = std::vector<unsigned char>();
    // The grid file format big-endian is decoded as stored, reading as its little-endian
    // twin does; the other formats as conversion writes them.
    GridImage image = std::move(decoding.image);
    if (decoding.format != "grid file, big-endian" && !fillMargins(layout, imageNode(image, 0))) {
        report.state = GridState::unsoundHeader;
        report.reason = decoding.format + ": a margin node has no node of the grid to take its value from";
        return true;
    }
    const GridEntry entry = gridEntryFromHeader(image.header);
    report.header = entry;
    report.neededLength = report.fileLength;
    report.state = GridState::loaded;
    report.reason.clear();
    report.extent = spannedExtent(entry);
    report.covered = coveredExtent(entry);
    report.modelName = std::move(decoding.modelName);
    report.verticalCrs = std::move(decoding.verticalCrs);
    opening.grid = Grid{entry, MappedFile::holding(std::move(image.bytes), image.length)};
    return true;
}

}  // namespace

GridOpening openGrid(const std::filesystem::path& path, MissingFile missing, FileCheck check) {
    GridOpening opening;
    GridReport& report = opening.report;
    report.path = path;
    MappedFile file = openedOrReported(path, missing, report);
    if (!isOpen(file.handle())) return opening;
    if (FileIdentity identity; identifyFile(file.handle(), identity)) opening.identity = identity;

    unsigned char head[HEADER_READ_SIZE];
    const std::int64_t got = file.readAt(0, head, HEADER_READ_SIZE);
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

    const GridEntry entry = gridEntryFromHeader(decodeGridHeader(head));
    report.header = entry;
    report.neededLength = gridFileLength(entry);
    file.mapWhole();
    if (file.length() == MappedFile::UNKNOWN_LENGTH) {
        if (check == FileCheck::strict) {
            report.state = GridState::cannotOpen;
            report.reason = systemText(lastSystemError());
            return opening;
        }
    } else {
        report.fileLength = file.length();
    }
    if (check == FileCheck::strict && report.fileLength == file.length() &&
        (gridHeaderFault(entry) != nullptr || !lengthFits(report.fileLength, entry))) {
        try {
            if (openedForeign(file, opening)) return opening;
        } catch (const std::bad_alloc&) {
            report.state = GridState::cannotOpen;
            report.reason = "not enough memory to hold the grid it holds";
            return opening;
        }
    }
    if (!judgeFile(head, entry, check, report)) return opening;

    report.format = "grid file";
    report.state = GridState::loaded;
    report.extent = spannedExtent(entry);
    report.covered = coveredExtent(entry);
    opening.grid = Grid{entry, std::move(file)};
    return opening;
}

namespace detail {

void readNodeRunCarefully(const Grid& grid, const NodeIndex& first, int count, float* values) {
    const GridEntry& entry = grid.entry;
    const std::int64_t row = first.row;
    const std::int64_t column = first.column;
    const float missing = std::numeric_limits<float>::quiet_NaN();
    const std::int64_t firstInGrid = column < 0 ? 0 : column;
    const std::int64_t lastWanted = column + count - 1;
    const std::int64_t last = lastWanted > entry.columnCount - 1 ? entry.columnCount - 1 : lastWanted;
    if (row < 0 || row >= entry.rowCount || firstInGrid > last) {
        for (int k = 0; k < count; ++k) values[k] = missing;
        return;
    }

    const std::uint64_t offset = nodeOffset(entry.columnCount, NodeIndex{row, firstInGrid});
    const int skipped = static_cast<int>(firstInGrid - column);
    const int inGrid = static_cast<int>(last - firstInGrid + 1);
    unsigned char raw[4 * MAX_NODES_PER_READ];
    const std::int64_t got = grid.file.readAt(offset, raw, 4 * static_cast<std::size_t>(inGrid));
    const int present = got < 0 ? 0 : static_cast<int>(got / 4);
    decodeNodes(raw, present, values + skipped);
    for (int k = 0; k < skipped; ++k) values[k] = missing;
    for (int k = skipped + present; k < count; ++k) values[k] = missing;
}

}  // namespace detail

}  // namespace geoidbatch
