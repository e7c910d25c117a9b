#include "io/number_reader.h"

#include <cstring>

namespace geoidbatch {

namespace {

constexpr int NO_BYTE = -1;
// The streaming reading saturates written exponents here, as parseDecimal does.
constexpr std::int64_t EXPONENT_LIMIT = 100000;

bool isDigit(int c) { return c >= '0' && c <= '9'; }

bool refill(NumberReader& reader) {
    if (reader.sourceEnded) return false;
    if (reader.memoryLeft > 0) {
        // Reading memory: the next piece of at most readSize bytes.
        const std::size_t piece = reader.memoryLeft < reader.readSize ? reader.memoryLeft : reader.readSize;
        reader.cursor = reader.limit;
        reader.limit += piece;
        reader.memoryLeft -= piece;
        return true;
    }
    if (!isOpen(reader.file)) {
        reader.sourceEnded = true;
        return false;
    }
    const std::int64_t got = readSome(reader.file, reader.block, reader.readSize);
    if (got > 0) {
        reader.cursor = reader.block;
        reader.limit = reader.block + got;
        return true;
    }
    if (got < 0) reader.readErrorCode = lastSystemError();
    reader.sourceEnded = true;
    return false;
}

// The byte under the cursor, or NO_BYTE at the end of the input. A 0x1A byte is the end
// of the input wherever it stands, as text files from older systems expect.
int peek(NumberReader& reader) {
    if (reader.cursor == reader.limit && !refill(reader)) return NO_BYTE;
    const int c = *reader.cursor;
    if (c == END_OF_TEXT) {
        reader.sourceEnded = true;
        reader.cursor = reader.limit;
        return NO_BYTE;
    }
    return c;
}

int advance(NumberReader& reader) {
    ++reader.cursor;
    return peek(reader);
}

NumberRead stop(NumberReader& reader, NumberRead reason) {
    if (reader.readErrorCode != 0) reason = NumberRead::readError;
    reader.stopped = true;
    reader.stopReason = reason;
    return reason;
}

// Skips the UTF-8 byte-order mark that some editors put first. Any other start that
// begins like one cannot be a number either, so a partial match just stops the reading.
bool skipByteOrderMark(NumberReader& reader) {
    if (peek(reader) != BYTE_ORDER_MARK[0]) return true;
    for (int k = 1; k < 3; ++k) {
        if (advance(reader) != BYTE_ORDER_MARK[k]) return false;
    }
    advance(reader);
    return true;
}

// A number that ends inside the current block, read straight from it. Null when the
// block ends before the number is settled, for the streaming reading to finish.
const unsigned char* readNumberInBlock(const unsigned char* p, const unsigned char* limit, double& value) {
    const auto* text = reinterpret_cast<const char*>(p);
    const DecimalParse parsed = parseDecimal(text, reinterpret_cast<const char*>(limit));
    if (!parsed.isNumber || parsed.reachedEnd) return nullptr;
    value = parsed.value;
    return p + (parsed.end - text);
}

}  // namespace

void startReadingFile(NumberReader& reader, FileHandle file) {
    reader.file = file;
    reader.cursor = reader.block;
    reader.limit = reader.block;
    reader.atStart = true;
    reader.sourceEnded = false;
    reader.stopped = false;
    reader.stopReason = NumberRead::endOfInput;
    reader.readErrorCode = 0;
    reader.memoryLeft = 0;
}

void startReadingMemory(NumberReader& reader, const unsigned char* bytes, std::size_t size) {
    startReadingMemoryThenFile(reader, bytes, size, FileHandle{}, true);
}

void startReadingMemoryThenFile(NumberReader& reader, const unsigned char* bytes, std::size_t size,
                                FileHandle file, bool atStart) {
    startReadingFile(reader, file);
    reader.cursor = bytes;
    reader.limit = bytes;
    reader.memoryLeft = size;
    reader.atStart = atStart;
}

NumberRead readNumber(NumberReader& reader, double& value) {
    if (reader.stopped) return reader.stopReason;
    if (reader.atStart) {
        reader.atStart = false;
        if (!skipByteOrderMark(reader)) return stop(reader, NumberRead::notANumber);
    }

    // Blanks inside the block are passed over directly; peek handles the block's end.
    while (reader.cursor < reader.limit && isInputBlank(*reader.cursor)) ++reader.cursor;
    int c = peek(reader);
    while (isInputBlank(c)) c = advance(reader);
    if (c == NO_BYTE) return stop(reader, NumberRead::endOfInput);
    if (const unsigned char* end = readNumberInBlock(reader.cursor, reader.limit, value)) {
        reader.cursor = end;
        return NumberRead::number;
    }

    bool negative = false;
    if (c == '+' || c == '-') {
        negative = c == '-';
        c = advance(reader);
    }

    // Significant digits are kept up to KEPT_DIGITS; beyond that only whether any further
    // digit is nonzero matters, and `exponent` keeps the place of the decimal point.
    int kept = 0;
    bool nonzeroDropped = false;
    bool sawDigit = false;
    std::int64_t exponent = 0;
    for (; isDigit(c); c = advance(reader)) {
        sawDigit = true;
        if (kept == 0 && c == '0') continue;
        if (kept < KEPT_DIGITS) {
            reader.digits[kept++] = static_cast<char>(c);
        } else {
            ++exponent;
            nonzeroDropped |= c != '0';
        }
    }
    if (c == '.') {
        for (c = advance(reader); isDigit(c); c = advance(reader)) {
            sawDigit = true;
            if (kept == 0 && c == '0') {
                --exponent;
            } else if (kept < KEPT_DIGITS) {
                    reader.digits[kept++] = static_cast<char>(c);
                --exponent;
            } else {
                nonzeroDropped |= c != '0';
            }
        }
    }
    if (!sawDigit) return stop(reader, NumberRead::notANumber);

    bool restIsNotANumber = false;
    if (c == 'e' || c == 'E') {
        c = advance(reader);
        bool exponentNegative = false;
        if (c == '+' || c == '-') {
            exponentNegative = c == '-';
            c = advance(reader);
        }
        if (isDigit(c)) {
            std::int64_t written = 0;
            for (; isDigit(c); c = advance(reader)) {
                if (written < EXPONENT_LIMIT) written = written * 10 + (c - '0');
            }
            exponent += exponentNegative ? -written : written;
        } else {
            // The number ends before the e; what follows starts with a letter and is no
            // number, so the reading ends there after this number.
            restIsNotANumber = true;
        }
    }
    if (reader.readErrorCode != 0) return stop(reader, NumberRead::readError);

    if (nonzeroDropped) {
        reader.digits[kept++] = '1';
        --exponent;
    }
    const double magnitude = convertDigits(reader.digits, kept, exponent);
    value = negative ? -magnitude : magnitude;
    if (restIsNotANumber) {
        reader.stopped = true;
        reader.stopReason = NumberRead::notANumber;
    }
    return NumberRead::number;
}

}  // namespace geoidbatch
