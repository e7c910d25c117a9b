#pragma once
// Reading the numbers of "input.usr", the same on every platform.
//
// The file is a run of decimal numbers (see decimal_text.h) separated by white space
// (blank, tab, LF, VT, FF, CR). A byte 0x1A ends the input, and a UTF-8 byte-order mark
// at the very start is skipped.
//
// Input arrives in blocks from a file or a pipe, never mapped and never sized in advance;
// numbers may straddle blocks and be of any length. Nothing is allocated.

#include <cstddef>
#include <cstdint>

#include "format/decimal_text.h"
#include "io/platform.h"

namespace geoidbatch {

inline constexpr std::size_t INPUT_BLOCK_SIZE = std::size_t{1} << 20;

/// The byte that ends the input wherever it stands.
inline constexpr unsigned char END_OF_TEXT = 0x1A;

/// The UTF-8 byte-order mark skipped at the very start.
inline constexpr unsigned char BYTE_ORDER_MARK[3] = {0xEF, 0xBB, 0xBF};

/// The white space that separates numbers.
inline bool isInputBlank(int c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

enum class NumberRead {
    number,     ///< a number was read
    notANumber, ///< something that is not a number stands where one was expected
    endOfInput, ///< end of file or a 0x1A byte before the next number
    readError,  ///< the system failed to read; lastSystemError() of that moment is kept
};

struct NumberReader {
    FileHandle file;
    const unsigned char* cursor = nullptr;
    const unsigned char* limit = nullptr;
    std::size_t readSize = INPUT_BLOCK_SIZE;  ///< bytes asked per read; tests lower it
    std::size_t memoryLeft = 0;  ///< when reading memory, the bytes not yet handed out
    bool atStart = true;
    bool sourceEnded = false;  ///< no more bytes beyond `limit`
    bool stopped = false;      ///< end of input, a token that is not a number, or an error
    NumberRead stopReason = NumberRead::endOfInput;
    int readErrorCode = 0;     ///< the system's reason when a read failed, else 0
    char digits[KEPT_DIGITS + 16];
    unsigned char block[INPUT_BLOCK_SIZE];
};

/// Prepares `reader` to read from an open file.
void startReadingFile(NumberReader& reader, FileHandle file);

/// Prepares `reader` to read the `size` bytes at `bytes`, which must outlive the reading.
/// They are handed out readSize bytes at a time, as a file's would be.
void startReadingMemory(NumberReader& reader, const unsigned char* bytes, std::size_t size);

/// Prepares `reader` to read the `size` bytes at `bytes`, then, when `file` is open, what
/// follows in it: the rest of a stream of which the bytes are the start. The byte-order
/// mark is skipped only when `atStart`.
void startReadingMemoryThenFile(NumberReader& reader, const unsigned char* bytes, std::size_t size,
                                FileHandle file, bool atStart);

/// Reads the next number into `value`. Once anything but a number is returned, every
/// later call returns the same kind of outcome without reading further.
NumberRead readNumber(NumberReader& reader, double& value);

}  // namespace geoidbatch
