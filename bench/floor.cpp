// The floor for the benchmarks: reads the pairs of "input.usr" with the program's own
// reader and writes one value per pair with its own writer, without any grid. The gap
// between this and geoidbatch is what interpolation costs.

#include "batch/batch_run.h"
#include "io/number_reader.h"
#include "io/output_writer.h"

using namespace geoidbatch;

namespace {
NumberReader reader;
OutputWriter writer;
}  // namespace

int main() {
    const FileHandle input = openFileForReading(INPUT_FILE_NAME);
    const FileHandle output = createFileForWriting(OUTPUT_FILE_NAME);
    if (!isOpen(input) || !isOpen(output)) return 1;
    startReadingFile(reader, input);
    startWriting(writer, output);
    double lat = 0;
    double lon = 0;
    while (readNumber(reader, lat) == NumberRead::number && readNumber(reader, lon) == NumberRead::number) {
        const Position position = positionInDegrees(lat, lon);
        if (!writeValueLine(writer, position.lat - position.lon)) break;
    }
    closeFile(input);
    return finishWriting(writer) ? 0 : 1;
}
