#include "batch/batch_run.h"

#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>
#include <span>
#include <thread>

#include "batch/batch_internal.h"
#include "common/ordered_pipeline.h"
#include "engine/longitudes.h"

namespace geoidbatch {

namespace {

void describeFailure(RunOutcome& outcome, const char* action, const char* fileName, int code) {
    char reason[200];
    describeSystemError(code, reason, sizeof reason);
    outcome.exitStatus = 1;
    // A reason too long for the message is cut; the message stays one line either way.
    static_cast<void>(std::snprintf(outcome.message, sizeof outcome.message, "cannot %s %s: %s",
                                    action, fileName, reason));
}

// Reads up to a chunk of pairs, in degrees; fewer only at the end of the input.
std::size_t readChunk(RunStorage& storage, PendingNumber& pending) {
    std::size_t count = 0;
    double lat = 0;
    double lon = 0;
    while (count < PAIR_CHUNK) {
        if (pending.present) {
            lat = pending.value;
            pending.present = false;
        } else if (readNumber(storage.reader, lat) != NumberRead::number) {
            break;
        }
        if (readNumber(storage.reader, lon) != NumberRead::number) break;
        const Position position = positionInDegrees(lat, lon);
        storage.lat[count] = position.lat;
        storage.lon[count] = position.lon;
        ++count;
    }
    return count;
}

}  // namespace

QueryOptions batchQueryOptions() {
    // The run applies its own longitude rule; the grids compare what it gives them.
    QueryOptions options;
    options.longitudes = Longitudes::asGiven;
    options.threads = 1;
    return options;
}

void processPositions(const GridSet& grids, RunStorage& storage, PendingNumber pending) {
    const QueryOptions options = batchQueryOptions();
    for (;;) {
        const std::size_t count = readChunk(storage, pending);
        if (count == 0) return;
        grids.heights(std::span(storage.lat, count), std::span(storage.lon, count),
                      std::span(storage.values, count), std::span(storage.statuses, count), {}, options);
        for (std::size_t k = 0; k < count; ++k) {
            if (!writeValueLine(storage.writer, outputValue(storage.values[k], storage.statuses[k]))) return;
        }
        if (count < PAIR_CHUNK) return;
    }
}

Position positionInDegrees(double latRadians, double lonRadians) {
    return Position{degreesFromRadians(latRadians), movedUpOnce(degreesFromRadians(lonRadians))};
}

double outputValue(double value, Status status) {
    if (status == Status::outside) return NO_GRID_VALUE;
    if (status == Status::dataLimit) return NO_DATA_VALUE;
    return value;
}

BatchSettings batchSettingsFromEnvironment() {
    BatchSettings settings;
    settings.threads = std::max(1u, std::thread::hardware_concurrency());
    if (const char* text = std::getenv("GEOIDBATCH_THREADS")) {
        unsigned threads = 0;
        const char* end = text + std::strlen(text);
        const auto [stop, error] = std::from_chars(text, end, threads);
        if (error == std::errc() && stop == end && threads >= 1) settings.threads = threads;
    }
    if (settings.threads > MAX_WORKERS) settings.threads = MAX_WORKERS;
    settings.readSize = chunkReadSize(settings.threads, settings.readSize);
    return settings;
}

RunOutcome runBatch(const BatchSettings& settings) {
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
    storage->reader.readSize = settings.readSize < INPUT_BLOCK_SIZE ? settings.readSize : INPUT_BLOCK_SIZE;

    // Grids are opened only when there is input to read, and closed last.
    std::optional<GridSet> grids;
    if (isOpen(input)) {
        try {
            grids.emplace(GridSet::openDirectory({}, OpenOptions{FileCheck::asStored}));
        } catch (const GridSetError&) {
            // No grid: nothing to interpolate, and an empty "output.usr" says so.
        }
    }
    if (grids) {
        const bool threaded = settings.threads > 1 && processPositionsInThreads(*grids, *storage, input, settings);
        if (!threaded) processPositions(*grids, *storage, PendingNumber{});
    }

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
