#include "batch/batch_run.h"

#include <charconv>
#include <cstdlib>
#include <cstring>
#include <string>

#include "batch/batch_pipeline.h"
#include "common/ordered_pipeline.h"
#include "io/platform.h"

namespace geoidbatch {

namespace {

// The grids of the working directory, their headers taken as stored; none when there
// are none to use, which leaves nothing to interpolate, and an empty "output.usr" says so.
std::optional<GridSet> openGrids() {
    try {
        return GridSet::openDirectory({}, OpenOptions{FileCheck::asStored});
    } catch (const GridSetError&) {
        return std::nullopt;
    }
}

// Reads, interpolates and writes every position; the system's reason for a failed read
// of the input, or 0.
int processInput(const GridSet& grids, FileHandle input, OutputWriter& writer, const BatchSettings& settings) {
    ChunkReader reader([input](char* buffer, std::size_t size) { return readSome(input, buffer, size); },
                       settings.readSize, settings.tokenLimit);
    return processPositions(grids, reader, writer, settings.threads);
}

}  // namespace

BatchSettings batchSettingsFromEnvironment() {
    BatchSettings settings;
    unsigned asked = 0;
    if (const char* text = std::getenv("GEOIDBATCH_THREADS")) {
        unsigned threads = 0;
        const char* end = text + std::strlen(text);
        const auto [stop, error] = std::from_chars(text, end, threads);
        if (error == std::errc() && stop == end) asked = threads;
    }
    settings.threads = threadCount(asked);
    settings.readSize = chunkReadSize(settings.threads, settings.readSize);
    return settings;
}

std::optional<CommandFailure> runBatch(const BatchSettings& settings) {
    const FileHandle input = openFileForReading(INPUT_FILE_NAME);
    const FileHandle output = createFileForWriting(OUTPUT_FILE_NAME);
    if (!isOpen(output)) {
        const int reason = lastSystemError();
        if (isOpen(input)) closeFile(input);
        return CommandFailure{std::string("cannot open ") + OUTPUT_FILE_NAME, reason};
    }
    OutputWriter writer(output);

    // Grids are opened only when there is input to read, and closed last.
    std::optional<GridSet> grids = isOpen(input) ? openGrids() : std::nullopt;
    int readError = 0;
    if (grids) readError = processInput(*grids, input, writer, settings);
    if (isOpen(input)) closeFile(input);
    const bool written = writer.finish();
    grids.reset();

    if (!written) return CommandFailure{std::string("cannot write ") + OUTPUT_FILE_NAME, writer.errorCode()};
    if (readError != 0) return CommandFailure{std::string("cannot read ") + INPUT_FILE_NAME, readError};
    return std::nullopt;
}

}  // namespace geoidbatch
