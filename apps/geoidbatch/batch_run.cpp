#include "batch_run.h"

#include <cstdio>
#include <memory>
#include <optional>
#include <span>

#include "number_reader.h"
#include "output_writer.h"

namespace geoidbatch {

namespace {

// Positions are read, interpolated and written a chunk at a time: large enough that a
// bulk query runs at full speed, small enough to stay in the cache.
constexpr std::size_t CHUNK_SIZE = 4096;

// The run's own storage, allocated once: the input and output blocks and one chunk.
struct RunStorage {
    NumberReader reader;
    OutputWriter writer;
    double lat[CHUNK_SIZE];
    double lon[CHUNK_SIZE];
    double values[CHUNK_SIZE];
    Status statuses[CHUNK_SIZE];
};

void describeFailure(RunOutcome& outcome, const char* action, const char* fileName, int code) {
    char reason[200];
    describeSystemError(code, reason, sizeof reason);
    outcome.exitStatus = 1;
    // A reason too long for the message is cut; the message stays one line either way.
    static_cast<void>(std::snprintf(outcome.message, sizeof outcome.message, "cannot %s %s: %s",
                                    action, fileName, reason));
}

// Reads up to a chunk of pairs, in degrees; fewer only at the end of the input.
std::size_t readChunk(RunStorage& storage) {
    std::size_t count = 0;
    double lat = 0;
    double lon = 0;
    while (count < CHUNK_SIZE && readNumber(storage.reader, lat) == NumberRead::number &&
           readNumber(storage.reader, lon) == NumberRead::number) {
        const Position position = positionInDegrees(lat, lon);
        storage.lat[count] = position.lat;
        storage.lon[count] = position.lon;
        ++count;
    }
    return count;
}

void processPositions(const GridSet& grids, RunStorage& storage) {
    // The run applies its own longitude rule; the grids compare what it gives them.
    QueryOptions options;
    options.longitudes = Longitudes::asGiven;
    options.threads = 1;
    for (;;) {
        const std::size_t count = readChunk(storage);
        if (count == 0) return;
        grids.heights(std::span(storage.lat, count), std::span(storage.lon, count),
                      std::span(storage.values, count), std::span(storage.statuses, count), {}, options);
        for (std::size_t k = 0; k < count; ++k) {
            if (!writeValueLine(storage.writer, outputValue(storage.values[k], storage.statuses[k]))) return;
        }
        if (count < CHUNK_SIZE) return;
    }
}

}  // namespace

Position positionInDegrees(double latRadians, double lonRadians) {
    Position position{latRadians * RADIANS_TO_DEGREES, lonRadians * RADIANS_TO_DEGREES};
    if (position.lon < 0.0) position.lon = position.lon + 360.0;
    return position;
}

double outputValue(double value, Status status) {
    if (status == Status::outside) return NO_GRID_VALUE;
    if (status == Status::dataLimit) return NO_DATA_VALUE;
    return value;
}

RunOutcome runBatch() {
    RunOutcome outcome;
    const auto storage = std::make_unique_for_overwrite<RunStorage>();
    const FileHandle input = openFileForReading(INPUT_FILE_NAME);
    const FileHandle output = createFileForWriting(OUTPUT_FILE_NAME);
    if (!isOpen(output)) {
        // Nothing has been tried since the output failed, so the reason is still current.
        describeFailure(outcome, "open", OUTPUT_FILE_NAME, lastSystemError());
        if (isOpen(input)) closeFile(input);
        return outcome;
    }
    startWriting(storage->writer, output);
    startReadingFile(storage->reader, input);

    // Grids are opened only when there is input to read, and closed last.
    std::optional<GridSet> grids;
    if (isOpen(input)) {
        try {
            grids.emplace(GridSet::openDirectory({}));
        } catch (const GridSetError&) {
            // No grid: nothing to interpolate, and an empty "output.usr" says so.
        }
    }
    if (grids) processPositions(*grids, *storage);

    if (isOpen(input)) closeFile(input);
    const bool written = finishWriting(storage->writer);
    grids.reset();

    if (!written) {
        describeFailure(outcome, "write", OUTPUT_FILE_NAME, storage->writer.errorCode);
    } else if (storage->reader.readErrorCode != 0) {
        describeFailure(outcome, "read", INPUT_FILE_NAME, storage->reader.readErrorCode);
    }
    return outcome;
}

}  // namespace geoidbatch
