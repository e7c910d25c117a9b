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
    // A reason too long for the message is cut; the message stays one line either way.
    static_cast<void>(std::snprintf(outcome.message, sizeof outcome.message, "cannot %s %s: %s",
                                    action, fileName, reason));
}

// Positions go through the run a block at a time: while one block is interpolated, the
// next has been read and located, and the nodes of its windows are on their way into the
// cache. Each block is interpolated stage by stage (see interpolateCells).
constexpr int BLOCK_SIZE = 8;
static_assert(BLOCK_SIZE <= MAX_CELL_BATCH);

struct PositionBlock {
    LocatedCell positions[BLOCK_SIZE];
    int count = 0;
};

void readBlock(const GridTable& table, NumberReader& reader, PositionBlock& block) {
    block.count = 0;
    double lat = 0;
    double lon = 0;
    while (block.count < BLOCK_SIZE && readNumber(reader, lat) == NumberRead::number &&
           readNumber(reader, lon) == NumberRead::number) {
        const LocatedCell located = locatePosition(table, positionInDegrees(lat, lon));
        if (located.gridIndex >= 0) {
            prefetchWindow(table.gridFiles[located.gridIndex], table.entries[located.gridIndex],
                           located.cell);
        }
        block.positions[block.count++] = located;
    }
}

bool writeBlock(const GridTable& table, OutputWriter& writer, const PositionBlock& block) {
    double values[BLOCK_SIZE];
    for (double& value : values) value = NO_GRID_VALUE;
    interpolateCells(table.gridFiles, table.entries, block.positions, block.count, values);
    for (int k = 0; k < block.count; ++k) {
        if (!writeValueLine(writer, values[k])) return false;
    }
    return true;
}

void processPositions(const GridTable& table, NumberReader& reader, OutputWriter& writer) {
    PositionBlock blocks[2];
    int current = 0;
    readBlock(table, reader, blocks[current]);
    while (blocks[current].count > 0) {
        PositionBlock& next = blocks[1 - current];
        next.count = 0;
        // A short block means the input has ended: nothing more to read.
        if (blocks[current].count == BLOCK_SIZE) readBlock(table, reader, next);
        if (!writeBlock(table, writer, blocks[current])) return;
        current = 1 - current;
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

LocatedCell locatePosition(const GridTable& table, Position position) {
    LocatedCell located;
    for (int gridIndex = 0; gridIndex < table.gridCount; ++gridIndex) {
        if (gridCovers(table.entries[gridIndex], position)) {
            located.gridIndex = gridIndex;
            located.cell = locateCell(table.entries[gridIndex], position.lat, position.lon);
            break;
        }
    }
    return located;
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
