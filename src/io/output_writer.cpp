#include "output_writer.h"

namespace geoidbatch {

namespace {

constexpr std::size_t LINE_CAPACITY = FIXED_TEXT_CAPACITY + 2;

void recordFailure(OutputWriter& writer) {
    if (writer.failed) return;
    writer.failed = true;
    writer.errorCode = lastSystemError();
}

bool flushBuffer(OutputWriter& writer) {
    if (writer.failed) return false;
    if (writer.used > 0 && !writeAll(writer.file, writer.buffer, writer.used)) recordFailure(writer);
    writer.used = 0;
    return !writer.failed;
}

}  // namespace

void startWriting(OutputWriter& writer, FileHandle file) {
    writer.file = file;
    writer.used = 0;
    writer.failed = false;
    writer.errorCode = 0;
}

bool writeValueLine(OutputWriter& writer, double value) {
    if (OUTPUT_BLOCK_SIZE - writer.used < LINE_CAPACITY && !flushBuffer(writer)) return false;
    char* line = writer.buffer + writer.used;
    std::size_t length = formatFixed3(value, line);
    line[length++] = '\r';
    line[length++] = '\n';
    writer.used += length;
    return !writer.failed;
}

bool finishWriting(OutputWriter& writer) {
    flushBuffer(writer);
    if (!closeFile(writer.file)) recordFailure(writer);
    writer.file = FileHandle{};
    return !writer.failed;
}

}  // namespace geoidbatch
