#include "batch.h"

#include <cstdio>

#include "grid_interpolation.h"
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

void processPositions(const GridTable& table, NumberReader& reader, OutputWriter& writer) {
    double lat = 0;
    double lon = 0;
    while (readNumber(reader, lat) == NumberRead::number &&
           readNumber(reader, lon) == NumberRead::number) {
        if (!writeValueLine(writer, valueAt(table, positionInDegrees(lat, lon)))) return;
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

double valueAt(const GridTable& table, Position position) {
    for (int gridIndex = 0; gridIndex < table.gridCount; ++gridIndex) {
        if (gridCovers(table.entries[gridIndex], position)) {
            return interpolateAt(gridIndex, table.gridFiles, table.entries, position.lat,
                                 position.lon);
        }
    }
    return NO_GRID_VALUE;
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
