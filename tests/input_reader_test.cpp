// The numbers of "input.usr" as the batch run reads them: through the chunks of
// ChunkReader, with reads and token limits small enough that chunks end inside numbers,
// and numbers longer than a chunk are read in pieces.

#include "batch/input_reader.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "text/decimal_text.h"

namespace {

using namespace geoidbatch;

struct Reading {
    std::vector<double> numbers;
    bool stopped = false;  // something that is not a number stopped the reading
    int readError = 0;
    std::size_t largestChunk = 0;
};

// Reads `text` `readSize` bytes at a time; a read past `failAt` bytes fails.
Reading readAll(const std::string& text, std::size_t readSize, std::size_t tokenLimit,
                std::size_t failAt = std::string::npos) {
    std::size_t at = 0;
    ChunkReader reader(
        [&](char* buffer, std::size_t size) -> std::int64_t {
            if (at >= failAt) return -1;
            const std::size_t count = std::min({size, text.size() - at, failAt - at});
            std::memcpy(buffer, text.data() + at, count);
            at += count;
            return static_cast<std::int64_t>(count);
        },
        readSize, tokenLimit);
    Reading reading;
    InputChunk chunk;
    while (!reading.stopped && reader.next(chunk)) {
        reading.largestChunk = std::max(reading.largestChunk, chunk.text.size());
        reading.stopped = readChunkNumbers(chunk, reading.numbers);
    }
    reading.readError = reader.readError();
    return reading;
}

Reading readWhole(const std::string& text) { return readAll(text, std::size_t{1} << 20, std::size_t{64} << 10); }

void expectSameNumbers(const std::vector<double>& got, const std::vector<double>& expected,
                       const std::string& context) {
    ASSERT_EQ(got.size(), expected.size()) << context;
    for (std::size_t k = 0; k < got.size(); ++k) {
        EXPECT_EQ(std::signbit(got[k]), std::signbit(expected[k])) << context << " #" << k;
        EXPECT_EQ(got[k], expected[k]) << context << " #" << k;
    }
}

const double INF = std::numeric_limits<double>::infinity();

constexpr bool STOPS = true;  // something that is not a number stops the reading
constexpr bool ENDS = false;  // the input ends

struct Case {
    std::string text;
    std::vector<double> numbers;
    bool stops;
};

const Case CASES[] = {
    {"1 2", {1, 2}, ENDS},
    {"", {}, ENDS},
    {" \t\r\n\v\f", {}, ENDS},
    {" \t\r\n\v\f1.5\r\n-2\n", {1.5, -2}, ENDS},
    {"5 5. .5 -.5 +5 -0 007", {5, 5, 0.5, -0.5, 5, -0.0, 7}, ENDS},
    {"1e3 1E-2 1e+2 -2.5e1", {1000, 0.01, 100, -25}, ENDS},
    {"0.1 0.7 1.7976931348623157e308", {0.1, 0.7, 1.7976931348623157e308}, ENDS},
    {"1-2", {1, -2}, ENDS},
    {"1.5.5", {1.5, 0.5}, ENDS},
    {"1-1-1-1-1-1-1-1-1.5.5.5.5", {1, -1, -1, -1, -1, -1, -1, -1, -1.5, 0.5, 0.5, 0.5}, ENDS},
    {"1e+5e3", {1e5}, STOPS},
    {"1e+x", {1}, STOPS},
    {"1e", {1}, STOPS},
    {"1e+ 2", {1}, STOPS},
    {"1ex", {1}, STOPS},
    {"0x10", {0}, STOPS},
    {"1,5", {1}, STOPS},
    {"inf", {}, STOPS},
    {"nan", {}, STOPS},
    {"-inf", {}, STOPS},
    {".", {}, STOPS},
    {"- 1", {}, STOPS},
    {"+.e5", {}, STOPS},
    {"1 2 word 3 4", {1, 2}, STOPS},
    {"1e400 -1e400 1e-400 -1e-400", {INF, -INF, 0.0, -0.0}, ENDS},
    {"4.9406564584124654e-324 2.4703282292062328e-324 2.4703282292062327e-324",
     {4.9406564584124654e-324, 4.9406564584124654e-324, 0.0},
     ENDS},
    {"1e99999999999999999999 0e99999999999999999999", {INF, 0.0}, ENDS},
    {"1.5\x1A 2 3", {1.5}, ENDS},
    {"1 2\x1A", {1, 2}, ENDS},
    {"\xEF\xBB\xBF"
     "1 2",
     {1, 2},
     ENDS},
    {"\xEF\xBB\xBF", {}, ENDS},
    {" \xEF\xBB\xBF"
     "1",
     {},
     STOPS},
    {"\xEF\xBB"
     "1",
     {},
     STOPS},
    {"1 \xEF\xBB\xBF"
     "2",
     {1},
     STOPS},
    // Full precision, as %.17g and shortest round-trip printing write doubles.
    {"0.39793066345739864 -1.0966039098126505 2.0498696834386618e-07",
     {0x1.977b22c6801cbp-2, -0x1.18bb08a94fa22p+0, 0x1.b834c711fe735p-23},
     ENDS},
    // 19 digits: the largest that fit one 64-bit integer; 20: beyond it.
    {"1234567890123456789 0.1234567890123456789 9999999999999999999",
     {0x1.12210f47de981p+60, 0x1.f9add3746f65fp-4, 0x1.158e460913dp+63},
     ENDS},
    {"12345678901234567890 0.12345678901234567891 99999999999999999999",
     {0x1.56a95319d63e1p+63, 0x1.f9add3746f65fp-4, 0x1.5af1d78b58c4p+66},
     ENDS},
    // Digits after the full stop when those before it fill or pass 19; leading zeros that
    // are not significant.
    {"1234567890123456789.5 12345678901234567890.5 0.000000000000000000001234567890123456789",
     {0x1.12210f47de981p+60, 0x1.56a95319d63e1p+63, 0x1.7520105bbfffbp-70},
     ENDS},
    // Halfway between two doubles, above 2^53: ties to even, whatever the digit count.
    {"9007199254740993 9007199254740993.000 9007199254740995", {0x1p+53, 0x1p+53, 0x1.0000000000002p+53}, ENDS},
    {std::string("1 \0 2", 5), {1}, STOPS},
};

TEST(ReadChunkNumbers, GrammarTable) {
    for (const Case& c : CASES) {
        const Reading whole = readWhole(c.text);
        expectSameNumbers(whole.numbers, c.numbers, "'" + c.text + "'");
        EXPECT_EQ(whole.stopped, c.stops) << "'" << c.text << "'";
    }
}

// Chunks end inside numbers, tokens are split between their numbers, and numbers longer
// than the limit are read in pieces: the same numbers and the same stop.
TEST(ReadChunkNumbers, ChunksCutAnywhereReadTheSame) {
    for (const Case& c : CASES) {
        for (const std::size_t readSize : {1, 2, 3, 7}) {
            for (const std::size_t tokenLimit : {2, 5, 64 << 10}) {
                const Reading pieces = readAll(c.text, readSize, tokenLimit);
                const std::string context =
                    "'" + c.text + "' by " + std::to_string(readSize) + ", tokens up to " + std::to_string(tokenLimit);
                expectSameNumbers(pieces.numbers, c.numbers, context);
                EXPECT_EQ(pieces.stopped, c.stops) << context;
            }
        }
    }
}

TEST(ReadChunkNumbers, LongNumbersAreRoundedCorrectlyInBoundedChunks) {
    const std::string zeros(1000, '0');
    const std::string ones(100000, '1');
    std::string glued = "1";
    std::vector<double> gluedNumbers = {1};
    for (int k = 0; k < 50000; ++k) {
        glued += "-1";
        gluedNumbers.push_back(-1);
    }
    const std::vector<Case> cases = {
        // 2^53 + 1 lies exactly between two doubles: ties go to even, any further
        // nonzero digit, however far out, rounds up.
        {"9007199254740993." + zeros, {9007199254740992.0}, ENDS},
        {"9007199254740993." + zeros + "1", {9007199254740994.0}, ENDS},
        {"0." + zeros + "1e1001", {1.0}, ENDS},
        {"0." + ones, {std::strtod(("0." + ones).c_str(), nullptr)}, ENDS},
        {"1" + std::string(100000, '0'), {INF}, ENDS},
        {"-0." + std::string(100000, '0') + "1", {-0.0}, ENDS},
        // What follows a long number, an e and a sign included, reads as it would after a
        // short one; so does a full stop after one that ends in its exponent.
        {"0." + ones + "e-x 5", {std::strtod(("0." + ones).c_str(), nullptr)}, STOPS},
        {"0." + ones + "e 5", {std::strtod(("0." + ones).c_str(), nullptr)}, STOPS},
        {"0." + ones + "-2e1 3", {std::strtod(("0." + ones).c_str(), nullptr), -20, 3}, ENDS},
        {"1e" + zeros + "1.5", {10, 0.5}, ENDS},
        {glued, gluedNumbers, ENDS},
    };
    for (const Case& c : cases) {
        expectSameNumbers(readWhole(c.text).numbers, c.numbers, c.text.substr(0, 40));
        const Reading pieces = readAll(c.text, 4096, 64);
        expectSameNumbers(pieces.numbers, c.numbers, c.text.substr(0, 40) + " in pieces");
        EXPECT_EQ(pieces.stopped, c.stops) << c.text.substr(0, 40);
        EXPECT_LT(pieces.largestChunk, std::size_t{8192}) << c.text.substr(0, 40);
    }
}

// A failed read ends the input: the numbers before it count, a token it cut is neither a
// number nor a stop, and the system's reason is kept.
TEST(ReadChunkNumbers, AFailedReadEndsTheInputInsideAToken) {
    struct FailureCase {
        std::string text;
        std::size_t failAt;
        std::vector<double> numbers;
        bool stops;
    };
    const std::string longNumber = "1" + std::string(200, '5') + " 2 3";
    const FailureCase cases[] = {
        {"1 2 3 4", 5, {1, 2}, ENDS},
        {"1 2 3 4", 6, {1, 2, 3}, ENDS},
        {"1 2 1e+5", 7, {1, 2}, ENDS},
        {"1 x 3 4", 3, {1}, STOPS},
        {"\xEF\xBB\xBF"
         "1 2",
         2,
         {},
         ENDS},
        {longNumber, 100, {}, ENDS},
    };
    for (const FailureCase& c : cases) {
        for (const std::size_t readSize : {1, 3, 4096}) {
            const Reading reading = readAll(c.text, readSize, 16, c.failAt);
            const std::string context = "'" + c.text.substr(0, 20) + "' failing at " + std::to_string(c.failAt) +
                                        ", reads of " + std::to_string(readSize);
            expectSameNumbers(reading.numbers, c.numbers, context);
            EXPECT_EQ(reading.stopped, c.stops) << context;
            if (!c.stops) {
                EXPECT_NE(reading.readError, 0) << context;
            }
        }
    }
}

TEST(ParseDecimal, MatchesStrtodOnRandomDecimalsWholeAndInPieces) {
    std::srand(11);
    for (int trial = 0; trial < 20000; ++trial) {
        std::string text = (std::rand() % 2) ? "-" : "";
        const int digits = 1 + std::rand() % 25;
        const int point = std::rand() % (digits + 1);
        for (int k = 0; k < digits; ++k) {
            if (k == point) text += '.';
            text += static_cast<char>('0' + std::rand() % 10);
        }
        if (std::rand() % 2) {
            text += 'e';
            text += std::to_string(std::rand() % 700 - 350);
        }
        const double expected = std::strtod(text.c_str(), nullptr);
        const DecimalParse whole = parseDecimal(text.data(), text.data() + text.size());
        ASSERT_TRUE(whole.isNumber) << text;
        ASSERT_EQ(whole.end, text.data() + text.size()) << text;
        ASSERT_EQ(whole.value, expected) << text;
        ASSERT_EQ(std::signbit(whole.value), std::signbit(expected)) << text;
        const Reading pieces = readAll(text, 1 + trial % 5, 2);
        ASSERT_EQ(pieces.numbers.size(), 1u) << text;
        ASSERT_EQ(pieces.numbers[0], expected) << text;
        ASSERT_EQ(std::signbit(pieces.numbers[0]), std::signbit(expected)) << text;
    }
}

}  // namespace
