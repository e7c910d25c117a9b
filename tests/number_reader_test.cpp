/*
 * Drives readNumber through one shared NumberReader and checks what numbers it yields and how it
 * stops, both from memory and from a file read in tiny blocks, so every number in the table is
 * also cut at many block boundaries. readAll pulls values until readNumber returns anything but
 * number, keeping the values and that final outcome. Because the reader is shared, each helper
 * restarts it before reading, and readFromFile puts the block size back afterwards. Results are
 * also compared with strtod, for very long digit strings and for 20000 random decimals, and signs
 * are checked apart from values so that -0.0 and 0.0 differ.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "io/number_reader.h"
#include "test_support.h"

namespace {

// The values read in order, and the outcome that ended reading.
struct ReadResult {
    std::vector<double> numbers;
    NumberRead end = NumberRead::endOfInput;
};

// Numbers read before a failing token are kept, so "1 2 word 3 4" gives {1, 2} and ends with
// notANumber.
ReadResult readAll(NumberReader& reader) {
    ReadResult result;
    double value = 0;
    NumberRead outcome;
    while ((outcome = readNumber(reader, value)) == NumberRead::number) result.numbers.push_back(value);
    result.end = outcome;
    return result;
}

// The reader is large; tests share one.
NumberReader& sharedReader() {
    // Created on the first call and never freed, so every later test gets the same reader in
    // whatever state the last one left it; each helper restarts it first.
    static auto* reader = new NumberReader;
    return *reader;
}

ReadResult readFromMemory(const std::string& text) {
    NumberReader& reader = sharedReader();
    // Bytes and a length are passed rather than a C string, so the embedded NUL of the "1 \0 2"
    // case reaches the reader.
    startReadingMemory(reader, reinterpret_cast<const unsigned char*>(text.data()), text.size());
    return readAll(reader);
}

// Reads `text` from a file, `readSize` bytes at a time, so numbers straddle blocks.
ReadResult readFromFile(const std::string& text, std::size_t readSize) {
    ScratchDirectory directory;
    const std::string path = directory.file("input.usr");
    // abort() rather than ASSERT, since gtest's ASSERT macros work only in functions returning
    // void.
    if (!writeText(path, text)) std::abort();
    NumberReader& reader = sharedReader();
    const FileHandle file = openFileForReading(path.c_str());
    startReadingFile(reader, file);
    // The block size is set only after the reader is started, and reset below to INPUT_BLOCK_SIZE
    // so that later reads through the shared reader use the default again.
    reader.readSize = readSize;
    ReadResult result = readAll(reader);
    reader.readSize = INPUT_BLOCK_SIZE;
    closeFile(file);
    return result;
}

// EXPECT_EQ counts 0.0 and -0.0 as equal, so the sign bit is compared on its own first; a NaN
// expectation checks only the sign, since NaN never equals itself.
void expectSameNumbers(const std::vector<double>& got, const std::vector<double>& expected,
                       const std::string& context) {
    ASSERT_EQ(got.size(), expected.size()) << context;
    for (std::size_t k = 0; k < got.size(); ++k) {
        EXPECT_EQ(std::signbit(got[k]), std::signbit(expected[k])) << context << " #" << k;
        if (std::isnan(expected[k])) continue;
        EXPECT_EQ(got[k], expected[k]) << context << " #" << k;
    }
}

const double INF = std::numeric_limits<double>::infinity();

struct Case {
    std::string text;
    std::vector<double> numbers;
    NumberRead end;
};

// Each text, the numbers read before reading stops, and how it stops. A sign starts a new number,
// so "1-2" gives 1 and -2, and "1.5.5" gives 1.5 and then .5; an incomplete exponent as in "1e"
// keeps the 1 read before it and ends with notANumber.
const Case CASES[] = {
    {"1 2", {1, 2}, NumberRead::endOfInput},
    {"", {}, NumberRead::endOfInput},
    {" \t\r\n\v\f", {}, NumberRead::endOfInput},
    {" \t\r\n\v\f1.5\r\n-2\n", {1.5, -2}, NumberRead::endOfInput},
    {"5 5. .5 -.5 +5 -0 007", {5, 5, 0.5, -0.5, 5, -0.0, 7}, NumberRead::endOfInput},
    {"1e3 1E-2 1e+2 -2.5e1", {1000, 0.01, 100, -25}, NumberRead::endOfInput},
    {"0.1 0.7 1.7976931348623157e308", {0.1, 0.7, 1.7976931348623157e308}, NumberRead::endOfInput},
    {"1-2", {1, -2}, NumberRead::endOfInput},
    {"1.5.5", {1.5, 0.5}, NumberRead::endOfInput},
    {"1e", {1}, NumberRead::notANumber},
    {"1e+ 2", {1}, NumberRead::notANumber},
    {"1ex", {1}, NumberRead::notANumber},
    {"0x10", {0}, NumberRead::notANumber},
    {"1,5", {1}, NumberRead::notANumber},
    {"inf", {}, NumberRead::notANumber},
    {"nan", {}, NumberRead::notANumber},
    {"-inf", {}, NumberRead::notANumber},
    {".", {}, NumberRead::notANumber},
    {"- 1", {}, NumberRead::notANumber},
    {"+.e5", {}, NumberRead::notANumber},
    {"1 2 word 3 4", {1, 2}, NumberRead::notANumber},
    {"1e400 -1e400 1e-400 -1e-400", {INF, -INF, 0.0, -0.0}, NumberRead::endOfInput},
    {"4.9406564584124654e-324 2.4703282292062328e-324 2.4703282292062327e-324",
     {4.9406564584124654e-324, 4.9406564584124654e-324, 0.0}, NumberRead::endOfInput},
    {"1e99999999999999999999 0e99999999999999999999", {INF, 0.0}, NumberRead::endOfInput},
    {"1.5\x1A 2 3", {1.5}, NumberRead::endOfInput},
    {"1 2\x1A", {1, 2}, NumberRead::endOfInput},
    {"\xEF\xBB\xBF" "1 2", {1, 2}, NumberRead::endOfInput},
    {"\xEF\xBB\xBF", {}, NumberRead::endOfInput},
    {" \xEF\xBB\xBF" "1", {}, NumberRead::notANumber},
    {"\xEF\xBB" "1", {}, NumberRead::notANumber},
    {"1 \xEF\xBB\xBF" "2", {1}, NumberRead::notANumber},
    // Full precision, as %.17g and shortest round-trip printing write doubles.
    {"0.39793066345739864 -1.0966039098126505 2.0498696834386618e-07",
     {0x1.977b22c6801cbp-2, -0x1.18bb08a94fa22p+0, 0x1.b834c711fe735p-23}, NumberRead::endOfInput},
    // 19 digits: the largest that fit one 64-bit integer; 20: beyond it.
    {"1234567890123456789 0.1234567890123456789 9999999999999999999",
     {0x1.12210f47de981p+60, 0x1.f9add3746f65fp-4, 0x1.158e460913dp+63}, NumberRead::endOfInput},
    {"12345678901234567890 0.12345678901234567891 99999999999999999999",
     {0x1.56a95319d63e1p+63, 0x1.f9add3746f65fp-4, 0x1.5af1d78b58c4p+66}, NumberRead::endOfInput},
    // Halfway between two doubles, above 2^53: ties to even, whatever the digit count.
    {"9007199254740993 9007199254740993.000 9007199254740995", {0x1p+53, 0x1p+53, 0x1.0000000000002p+53},
     NumberRead::endOfInput},
    {std::string("1 \0 2", 5), {1}, NumberRead::notANumber},
};

TEST(ReadNumber, GrammarTable) {
    for (const Case& c : CASES) {
        const ReadResult whole = readFromMemory(c.text);
        expectSameNumbers(whole.numbers, c.numbers, "'" + c.text + "'");
        EXPECT_EQ(whole.end, c.end) << "'" << c.text << "'";
    }
}

// With a read size of 1, each byte arrives in its own block, so every number is cut between every
// pair of its characters; sizes 2, 3 and 7 cut the same texts at other places.
TEST(ReadNumber, NumbersStraddlingBlocksReadTheSame) {
    for (const Case& c : CASES) {
        for (const std::size_t readSize : {1, 2, 3, 7}) {
            const ReadResult pieces = readFromFile(c.text, readSize);
            expectSameNumbers(pieces.numbers, c.numbers,
                              "'" + c.text + "' by " + std::to_string(readSize));
            EXPECT_EQ(pieces.end, c.end) << "'" << c.text << "' by " << readSize;
        }
    }
}

// Digit strings far longer than any buffer: 1000 zeros after the point, 100000 ones compared with
// strtod, a 1 followed by 100000 zeros that overflows to infinity, and a negative value that
// underflows to -0.0.
TEST(ReadNumber, LongNumbersAreRoundedCorrectly) {
    const std::string zeros(1000, '0');
    const std::string ones(100000, '1');
    const std::vector<Case> cases = {
        // 2^53 + 1 lies exactly between two doubles: ties go to even, any further
        // nonzero digit, however far out, rounds up.
        {"9007199254740993." + zeros, {9007199254740992.0}, NumberRead::endOfInput},
        {"9007199254740993." + zeros + "1", {9007199254740994.0}, NumberRead::endOfInput},
        {"0." + zeros + "1e1001", {1.0}, NumberRead::endOfInput},
        {"0." + ones, {std::strtod(("0." + ones).c_str(), nullptr)}, NumberRead::endOfInput},
        {"1" + std::string(100000, '0'), {INF}, NumberRead::endOfInput},
        {"-0." + std::string(100000, '0') + "1", {-0.0}, NumberRead::endOfInput},
    };
    for (const Case& c : cases) {
        // Only the first 40 characters name the case, since the texts run to 100000 characters.
        expectSameNumbers(readFromMemory(c.text).numbers, c.numbers, c.text.substr(0, 40));
        expectSameNumbers(readFromFile(c.text, 4096).numbers, c.numbers, c.text.substr(0, 40));
    }
}

TEST(ReadNumber, MatchesStrtodOnRandomDecimals) {
    // A fixed seed, so every run tries the same texts.
    std::srand(11);
    for (int trial = 0; trial < 20000; ++trial) {
        std::string text = (std::rand() % 2) ? "-" : "";
        const int digits = 1 + std::rand() % 25;
        // The point lands before digit `point`; when point equals digits, the loop never reaches
        // it and no point is written, so digits 3 with point 3 gives "123", and point 0 gives
        // ".123".
        const int point = std::rand() % (digits + 1);
        for (int k = 0; k < digits; ++k) {
            if (k == point) text += '.';
            text += static_cast<char>('0' + std::rand() % 10);
        }
        if (std::rand() % 2) {
            text += 'e';
            // rand() % 700 gives 0 to 699, so the exponent runs from -350 to 349, beyond both the
            // overflow and the underflow of a double.
            text += std::to_string(std::rand() % 700 - 350);
        }
        const ReadResult result = readFromMemory(text);
        ASSERT_EQ(result.numbers.size(), 1u) << text;
        const double expected = std::strtod(text.c_str(), nullptr);
        ASSERT_EQ(result.numbers[0], expected) << text;
        // The sign is checked too, since a text such as "-0" or "-0.0e-5" must read as -0.0, which
        // compares equal to 0.0.
        ASSERT_EQ(std::signbit(result.numbers[0]), std::signbit(expected)) << text;
    }
}

}  // namespace
