#include "batch.h"

#include <cstdio>

#include "number_reader.h"
#include "output_writer.h"

namespace {

// Large, fixed and reused: one run needs no other storage, whatever it reads.
struct RunStorage {
    GridTable table;
    unsigned char headerScratch[HEADER_READ_SIZE];
    NumberReader reader;
    OutputWriter writer;
};

RunStorage storage;

void describeFailure(RunOutcome& outcome, const char* action, const char* fileName, int code) {
    char reason[200];
    describeSystemError(code, reason, sizeof reason);
    outcome.exitStatus = 1;
    std::snprintf(outcome.message, sizeof outcome.message, "cannot %s %s: %s", action, fileName,
                  reason);
}

// Positions are located a few ahead of their interpolation, so that the nodes of their
// windows are on their way into the cache by the time they are read.
constexpr int LOOKAHEAD = 8;

bool readPosition(const GridTable& table, NumberReader& reader, LocatedPosition& located) {
    double lat = 0;
    double lon = 0;
    if (readNumber(reader, lat) != NumberRead::number || readNumber(reader, lon) != NumberRead::number) {
        return false;
    }
    located = locatePosition(table, positionInDegrees(lat, lon));
    if (located.gridIndex >= 0) {
        prefetchWindow(table.gridFiles[located.gridIndex], table.entries[located.gridIndex], located.cell);
    }
    return true;
}

void processPositions(const GridTable& table, NumberReader& reader, OutputWriter& writer) {
    LocatedPosition ahead[LOOKAHEAD];
    int pending = 0;
    bool more = true;
    while (pending < LOOKAHEAD && (more = readPosition(table, reader, ahead[pending]))) ++pending;
    // Slots are taken in turn; a slot refilled after its value is written is again the
    // newest, so values are written strictly in input order.
    for (int slot = 0; pending > 0; slot = (slot + 1) % LOOKAHEAD) {
        if (!writeValueLine(writer, valueOfLocated(table, ahead[slot]))) return;
        if (more && (more = readPosition(table, reader, ahead[slot]))) continue;
        --pending;
    }
}

}  // namespace

Position positionInDegrees(double latRadians, double lonRadians) {
    Position position{latRadians * RADIANS_TO_DEGREES, lonRadians * RADIANS_TO_DEGREES};
    if (position.lon < 0.0) position.lon = position.lon + 360.0;
    return position;
}

bool gridCovers(const GridEntry& entry, Position position) {
    return entry.southLat + entry.latSpacing <= position.lat &&
           position.lat <= entry.northLat - entry.latSpacing &&
           entry.westLon + entry.lonSpacing <= position.lon &&
           position.lon <= entry.eastLon - entry.lonSpacing;
}

LocatedPosition locatePosition(const GridTable& table, Position position) {
    LocatedPosition located;
    for (int gridIndex = 0; gridIndex < table.gridCount; ++gridIndex) {
        if (gridCovers(table.entries[gridIndex], position)) {
            located.gridIndex = gridIndex;
            located.cell = locateCell(table.entries[gridIndex], position.lat, position.lon);
            break;
        }
    }
    return located;
}

double valueOfLocated(const GridTable& table, const LocatedPosition& located) {
    if (located.gridIndex < 0) return NO_GRID_VALUE;
    return interpolateCell(located.gridIndex, table.gridFiles, table.entries, located.cell);
}

RunOutcome runBatch() {
    RunOutcome outcome;
    GridTable& table = storage.table;
    table = GridTable{};
    FileHandle input;
    FileHandle output;
    const int openedCount = openDataFiles(input, output, table.gridFiles);
    if (!isOpen(output)) {
        // Nothing has been tried since the output failed, so the reason is still current.
        describeFailure(outcome, "open", OUTPUT_FILE_NAME, lastSystemError());
        if (isOpen(input)) closeFile(input);
        return outcome;
    }
    startWriting(storage.writer, output);
    startReadingFile(storage.reader, input);

    if (openedCount > 2) {
        table.gridCount =
            loadGridHeaders(table.gridFiles, storage.headerScratch, table.entries, openedCount);
        if (table.gridCount > 0) processPositions(table, storage.reader, storage.writer);
    }

    if (isOpen(input)) closeFile(input);
    const bool written = finishWriting(storage.writer);
    for (int slot = 0; slot < table.gridCount; ++slot) closeGridFile(table.gridFiles[slot]);

    if (!written) {
        describeFailure(outcome, "write", OUTPUT_FILE_NAME, storage.writer.errorCode);
    } else if (storage.reader.readErrorCode != 0) {
        describeFailure(outcome, "read", INPUT_FILE_NAME, storage.reader.readErrorCode);
    }
    return outcome;
}
