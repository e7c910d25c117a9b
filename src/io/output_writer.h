#pragma once
// Writing "output.usr": one value per line as "%8.3f" followed by CR LF, on every
// platform, through one fixed buffer.

#include <cstddef>

#include "format/fixed_point.h"
#include "io/platform.h"

namespace geoidbatch {

inline constexpr std::size_t OUTPUT_BLOCK_SIZE = std::size_t{1} << 20;

/// The longest line: the widest value text and CR LF.
inline constexpr std::size_t VALUE_LINE_CAPACITY = FIXED_TEXT_CAPACITY + 2;

/// Puts the line for `value` at `line` (room for VALUE_LINE_CAPACITY bytes) and returns
/// its length.
inline std::size_t formatValueLine(double value, char* line) {
    std::size_t length = formatFixed3(value, line);
    line[length++] = '\r';
    line[length++] = '\n';
    return length;
}

struct OutputWriter {
    FileHandle file;
    std::size_t used = 0;
    bool failed = false;  ///< a write failed; nothing more is written
    int errorCode = 0;    ///< the system's reason for the first failure
    char buffer[OUTPUT_BLOCK_SIZE];
};

/// Prepares `writer` to write to an open file.
void startWriting(OutputWriter& writer, FileHandle file);

/// Appends one line holding `value`; false once any write has failed.
bool writeValueLine(OutputWriter& writer, double value);

/// Appends `size` bytes of text, written out a full buffer at a time; false once any
/// write has failed.
bool writeText(OutputWriter& writer, const char* text, std::size_t size);

/// Writes out what is buffered, then `size` bytes of text straight from `text`, for a
/// caller that has its text in blocks of its own; false once any write has failed.
bool writeThrough(OutputWriter& writer, const char* text, std::size_t size);

/// Writes out what is buffered and closes the file; false if anything failed, from the
/// first write on.
bool finishWriting(OutputWriter& writer);

}  // namespace geoidbatch
