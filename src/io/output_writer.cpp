/*
 * Buffers bytes in the writer's fixed block and writes them to its file when the block fills,
 * before a pass-through write, or at finish. The first failing write or close sets failed and
 * keeps its system error, and from then on nothing more reaches the file and every call returns
 * false. startWriting comes first; finishWriting closes the file and leaves the handle unopened.
 */
#include "io/output_writer.h"

#include <cstring>

namespace geoidbatch {

namespace {

// Only the first failure's code is kept.
void recordFailure(OutputWriter& writer) {
    if (writer.failed) return;
    writer.failed = true;
    writer.errorCode = lastSystemError();
}

bool flushBuffer(OutputWriter& writer) {
    if (writer.failed) return false;
    if (writer.used > 0 && !writeAll(writer.file, writer.buffer, writer.used)) recordFailure(writer);
    // Reset even when the write failed, so a failed buffer is dropped, not retried.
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
    // Flushing whenever less than a full line's room remains guarantees the formatted line fits.
    if (OUTPUT_BLOCK_SIZE - writer.used < VALUE_LINE_CAPACITY && !flushBuffer(writer)) return false;
    writer.used += formatValueLine(value, writer.buffer + writer.used);
    return !writer.failed;
}

bool writeText(OutputWriter& writer, const char* text, std::size_t size) {
    while (size > 0 && !writer.failed) {
        if (writer.used == OUTPUT_BLOCK_SIZE && !flushBuffer(writer)) return false;
        const std::size_t room = OUTPUT_BLOCK_SIZE - writer.used;
        const std::size_t count = size < room ? size : room;
        std::memcpy(writer.buffer + writer.used, text, count);
        writer.used += count;
        text += count;
        size -= count;
    }
    return !writer.failed;
}

bool writeThrough(OutputWriter& writer, const char* text, std::size_t size) {
    if (!flushBuffer(writer)) return false;
    if (size > 0 && !writeAll(writer.file, text, size)) recordFailure(writer);
    return !writer.failed;
}

bool finishWriting(OutputWriter& writer) {
    // The close runs even after a failure, so the file is always released.
    flushBuffer(writer);
    if (!closeFile(writer.file)) recordFailure(writer);
    writer.file = FileHandle{};
    return !writer.failed;
}

}  // namespace geoidbatch
