#include "number_reader.h"

#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <system_error>

namespace {

constexpr int END_OF_TEXT = 0x1A;
constexpr int NO_BYTE = -1;
// Exponents beyond this put every value of at most KEPT_DIGITS + 1 digits far outside
// the range of a double, so saturating there changes no result.
constexpr std::int64_t EXPONENT_LIMIT = 100000;

// Numbers of at most FAST_DIGITS significant digits whose integer is exact in a double
// and whose power of ten is exact too convert with one operation.
constexpr int FAST_DIGITS = 19;
constexpr std::uint64_t EXACT_INTEGER_LIMIT = std::uint64_t{1} << 53;
constexpr std::int64_t EXACT_POWER_LIMIT = 22;
constexpr double EXACT_POWERS_OF_TEN[EXACT_POWER_LIMIT + 1] = {
    1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,  1e8,  1e9,  1e10, 1e11,
    1e12, 1e13, 1e14, 1e15, 1e16, 1e17, 1e18, 1e19, 1e20, 1e21, 1e22,
};

// digits * 10^exponent for digits <= 2^53 and |exponent| <= 22: both factors are exact
// doubles, so one correctly rounded operation gives the correctly rounded value.
double scaleExactly(std::uint64_t digits, int exponent) {
    const double digitsValue = static_cast<double>(digits);
    return exponent < 0 ? digitsValue / EXACT_POWERS_OF_TEN[-exponent]
                        : digitsValue * EXACT_POWERS_OF_TEN[exponent];
}

bool isBlank(int c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

bool isDigit(int c) { return c >= '0' && c <= '9'; }

bool refill(NumberReader& reader) {
    if (reader.sourceEnded) return false;
    if (!isOpen(reader.file)) {
        // Reading memory: the next piece of at most readSize bytes, if any is left.
        if (reader.memoryLeft == 0) {
            reader.sourceEnded = true;
            return false;
        }
        const std::size_t piece = reader.memoryLeft < reader.readSize ? reader.memoryLeft : reader.readSize;
        reader.cursor = reader.limit;
        reader.limit += piece;
        reader.memoryLeft -= piece;
        return true;
    }
    const std::int64_t got = readSome(reader.file, reader.block, reader.readSize);
    if (got > 0) {
        reader.cursor = reader.block;
        reader.limit = reader.block + got;
        return true;
    }
    if (got < 0) {
        const int code = lastSystemError();
        reader.readErrorCode = code != 0 ? code : EIO;
    }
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
    static constexpr int MARK[3] = {0xEF, 0xBB, 0xBF};
    if (peek(reader) != MARK[0]) return true;
    for (int k = 1; k < 3; ++k) {
        if (advance(reader) != MARK[k]) return false;
    }
    advance(reader);
    return true;
}

// `digits` holds `count` significant digits D (no leading zeros); the value is
// D * 10^exponent. Conversion is left to from_chars, which rounds correctly.
double convertDigits(char* digits, int count, std::int64_t exponent) {
    if (count == 0) return 0.0;
    if (exponent > EXPONENT_LIMIT) exponent = EXPONENT_LIMIT;
    if (exponent < -EXPONENT_LIMIT) exponent = -EXPONENT_LIMIT;
    char* end = digits + count;
    *end++ = 'e';
    end = std::to_chars(end, end + 12, exponent).ptr;
    double value = 0.0;
    const auto result = std::from_chars(digits, end, value);
    if (result.ec == std::errc::result_out_of_range) {
        // The leading digit has weight 10^(count - 1 + exponent).
        value = count + exponent > 0 ? HUGE_VAL : 0.0;
    }
    return value;
}

// The common number, read straight from the block: at most FAST_DIGITS significant
// digits, an exponent of at most three digits, and its end inside the block. Returns the
// end of the number, or null to leave it to the general reading, which gives the same
// result for everything this accepts.
const unsigned char* readShortNumber(const unsigned char* p, const unsigned char* limit, double& value) {
    bool negative = false;
    if (p < limit && (*p == '+' || *p == '-')) negative = *p++ == '-';
    std::uint64_t digits = 0;
    int significant = 0;
    int exponent = 0;
    bool sawDigit = false;
    for (; p < limit && isDigit(*p); ++p) {
        sawDigit = true;
        if (significant == 0 && *p == '0') continue;
        if (++significant > FAST_DIGITS) return nullptr;
        digits = digits * 10 + static_cast<std::uint64_t>(*p - '0');
    }
    if (p < limit && *p == '.') {
        for (++p; p < limit && isDigit(*p); ++p) {
            sawDigit = true;
            --exponent;
            if (significant == 0 && *p == '0') continue;
            if (++significant > FAST_DIGITS) return nullptr;
            digits = digits * 10 + static_cast<std::uint64_t>(*p - '0');
        }
    }
    if (!sawDigit || p >= limit) return nullptr;
    if (*p == 'e' || *p == 'E') {
        const unsigned char* q = p + 1;
        bool exponentNegative = false;
        if (q < limit && (*q == '+' || *q == '-')) exponentNegative = *q++ == '-';
        int written = 0;
        int count = 0;
        for (; q < limit && isDigit(*q); ++q) {
            if (++count > 3) return nullptr;
            written = written * 10 + (*q - '0');
        }
        if (count == 0 || q >= limit) return nullptr;
        exponent += exponentNegative ? -written : written;
        p = q;
    }
    if (digits > EXACT_INTEGER_LIMIT || exponent < -EXACT_POWER_LIMIT || exponent > EXACT_POWER_LIMIT) {
        return nullptr;
    }
    const double magnitude = scaleExactly(digits, exponent);
    value = negative ? -magnitude : magnitude;
    return p;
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
    startReadingFile(reader, FileHandle{});
    reader.cursor = bytes;
    reader.limit = bytes;
    reader.memoryLeft = size;
}

NumberRead readNumber(NumberReader& reader, double& value) {
    if (reader.stopped) return reader.stopReason;
    if (reader.atStart) {
        reader.atStart = false;
        if (!skipByteOrderMark(reader)) return stop(reader, NumberRead::notANumber);
    }

    int c = peek(reader);
    while (isBlank(c)) c = advance(reader);
    if (c == NO_BYTE) return stop(reader, NumberRead::endOfInput);
    if (const unsigned char* end = readShortNumber(reader.cursor, reader.limit, value)) {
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
