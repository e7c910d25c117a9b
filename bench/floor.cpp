// The floor for the benchmarks: reads the pairs of "input.usr" with the program's own
// reader and writes one value per pair with its own writer, on one thread, without any
// grid. The gap between this and geoidbatch is what interpolation costs.

#include <vector>

#include "batch/batch_run.h"
#include "batch/input_reader.h"
#include "batch/output_writer.h"
#include "io/platform.h"

using namespace geoidbatch;

int main() {
    const FileHandle input = openFileForReading(INPUT_FILE_NAME);
    const FileHandle output = createFileForWriting(OUTPUT_FILE_NAME);
    if (!isOpen(input) || !isOpen(output)) return 1;
    const BatchSettings settings;
    ChunkReader reader([input](char* buffer, std::size_t size) { return readSome(input, buffer, size); },
                       settings.readSize, settings.tokenLimit);
    OutputWriter writer(output);
    InputChunk chunk;
    std::vector<double> numbers;
    TextBuffer text;
    bool stopped = false;
    bool pending = false;
    double lat = 0;
    while (!stopped && reader.next(chunk)) {
        numbers.clear();
        stopped = readChunkNumbers(chunk, numbers);
        text.clear();
        char* line = text.room((numbers.size() / 2 + 1) * VALUE_LINE_CAPACITY);
        std::size_t length = 0;
        for (const double number : numbers) {
            pending = !pending;
            if (pending) {
                lat = number;
                continue;
            }
            const Position position = positionInDegrees(lat, number);
            length += formatValueLine(position.lat - position.lon, line + length);
        }
        text.commit(length);
        if (!writer.write(text.view())) break;
    }
    closeFile(input);
    return writer.finish() ? 0 : 1;
}
