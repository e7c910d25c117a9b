/*
 * Checks formatFixed3 and formatFixed3Exact, which write a double with three decimals,
 * right-aligned to eight characters and wider when the value needs it. A table of edge values is
 * run through both writers, the largest double is run through the fast writer, and 200000 random
 * values must come out the same from both. The last test holds the portable byte-swap and 128-bit
 * product helpers to what the intrinsics give.
 */
#include "text/fixed_point.h"

#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "format/intrinsics.h"

using namespace geoidbatch;

namespace {

// formatFixed3 returns the number of characters it wrote, and the string is built from that count,
// so the buffer needs no terminator. FIXED_TEXT_CAPACITY must hold the widest result, which is 313
// characters for the largest double.
std::string formatted(double value) {
    char text[FIXED_TEXT_CAPACITY];
    return std::string(text, formatFixed3(value, text));
}

// Same as formatted, through the exact decimal expansion, which the fast path is measured against.
std::string formattedExactly(double value) {
    char text[FIXED_TEXT_CAPACITY];
    return std::string(text, formatFixed3Exact(value, text));
}

struct Case {
    double value;
    const char* text;
};

// Each row must come out the same from both writers. Exact zero of either sign prints unsigned,
// but a negative value that rounds to zero keeps its minus. Halfway ties round by the stored
// binary value, so 1.0005 gives 1.000 while 2.0005 gives 2.001. 999.9999 carries into a fourth
// integer digit. The 2^52 and 2^53 rows reach where doubles lose their fractions. NaN prints
// unsigned, whichever sign it has.
const Case CASES[] = {
    {0.0, "   0.000"},
    {-0.0, "   0.000"},
    {0.0625, "   0.063"},
    {-0.0625, "  -0.063"},
    {-0.0001, "  -0.000"},
    {0.0004, "   0.000"},
    {0.0005, "   0.001"},  // stored as 5.00000000000000010e-4
    {0.0115, "   0.012"},  // stored just below 0.0115; 17 digits round it up to it
    {0.0385, "   0.039"},
    {1.0005, "   1.000"},  // stored further below 1.0005
    {2.0005, "   2.001"},
    {1.2345, "   1.234"},
    {0.1 + 0.2, "   0.300"},
    {-12.3456789, " -12.346"},
    {999.999, " 999.999"},
    {999.9999, "1000.000"},
    {-999.9995, "-1000.000"},
    {12345678.5, "12345678.500"},
    {4503599627370495.5, "4503599627370495.500"},
    {4503599627370496.0, "4503599627370496.000"},
    {9007199254740993.0, "9007199254740992.000"},
    {1e23, "99999999999999992000000.000"},
    {0x1p-12, "   0.000"},
    {0x1.0c6f7a0b5ed8dp-11, "   0.001"},  // 0.0005120...
    {std::numeric_limits<double>::quiet_NaN(), "     nan"},
    {-std::numeric_limits<double>::quiet_NaN(), "     nan"},
    {std::numeric_limits<double>::infinity(), "     inf"},
    {-std::numeric_limits<double>::infinity(), "    -inf"},
    {std::numeric_limits<double>::denorm_min(), "   0.000"},
    {-std::numeric_limits<double>::denorm_min(), "  -0.000"},
};

TEST(FormatFixed3, Table) {
    for (const Case& c : CASES) {
        // std::hexfloat shows the exact bits of a failing value, which a decimal print of it could
        // hide.
        EXPECT_EQ(formatted(c.value), c.text) << std::hexfloat << c.value;
        EXPECT_EQ(formattedExactly(c.value), c.text) << std::hexfloat << c.value;
    }
}

TEST(FormatFixed3, LargestDoubleHasAllItsDigits) {
    const std::string text = formatted(std::numeric_limits<double>::max());
    // The largest double has 309 integer digits, and ".000" makes 313 characters. The prefix check
    // shows that only the first 17 significant digits are written, followed by a zero and then
    // zeros to the point, as with 1e23 in the table.
    EXPECT_EQ(text.size(), 309u + 4u);
    EXPECT_EQ(text.substr(0, 18), "179769313486231570");
    EXPECT_EQ(text.substr(18, 291), std::string(291, '0'));
    EXPECT_EQ(text.substr(309), ".000");
}

// The fast path must agree with the exact expansion everywhere, most of all near the
// places where one of the two roundings tips.
TEST(FormatFixed3, FastPathAgreesWithExactExpansion) {
    // A fixed seed makes a failure repeat from run to run. Trials cycle through four kinds of
    // value by trial % 4.
    std::mt19937_64 random(3);
    for (int trial = 0; trial < 200000; ++trial) {
        double value;
        switch (trial % 4) {
        case 0:  // any bit pattern
            // Raw bit patterns also give NaNs, infinities and subnormals.
            value = std::bit_cast<double>(random());
            break;
        case 1: {  // magnitudes that print with digits
            std::uniform_real_distribution<double> exponent(-13.0, 55.0);
            // Magnitudes run from 2^-13 (about 0.000122) to 2^55, past 2^53, where doubles hold no
            // fraction.
            value = std::exp2(exponent(random)) * ((random() & 1) ? -1.0 : 1.0);
            break;
        }
        case 2: {  // right next to a half thousandth
            // This case takes k/1000 + 0.0005 for k in -1000000..999999, then steps 0 to 4 doubles
            // toward zero, so each stored value sits on or just below the decimal tie.
            const double base = (static_cast<double>(random() % 2000000) - 1000000.0) / 1000.0 + 0.0005;
            value = base;
            for (long steps = static_cast<long>(random() % 5); steps > 0; --steps) value = std::nextafter(value, 0.0);
            break;
        }
        default: {  // right next to a half thousandth, larger magnitudes
            // For magnitudes up to 1e8 the value moves one double down or up, onto either side of
            // the tie.
            const double base = static_cast<double>(random() % 100000000000ULL) / 1000.0 + 0.0005;
            value = std::nextafter(base, (random() & 1) ? 0.0 : 1e300);
            break;
        }
        }
        // ASSERT stops at the first disagreement, so one faulty region does not flood the log.
        ASSERT_EQ(formatted(value), formattedExactly(value)) << std::hexfloat << value;
    }
}

// The portable paths beside the intrinsics give the same results, on the edges and on
// random values.
TEST(Intrinsics, PortablePathsGiveWhatTheIntrinsicsGive) {
    std::mt19937_64 random(11);
    // The fixed edges are zero, one, the 32-bit boundary on both sides, the top bit alone, all
    // ones and one mixed pattern. values[3] and values[5] below refer to 2^32 and all ones.
    std::vector<std::uint64_t> values = {
        0, 1, 0xFFFFFFFFu, 0x100000000u, 0x8000000000000000u, 0xFFFFFFFFFFFFFFFFu, 0x0123456789ABCDEFu};
    // Shifting right by 0 to 63 bits gives random values of every bit width.
    for (int k = 0; k < 2000; ++k) values.push_back(random() >> (random() % 64));
    for (const std::uint64_t a : values) {
        EXPECT_EQ(byteSwappedPortably(a), byteSwapped(a)) << a;
        // The 32-bit overloads are checked on the low half of each value.
        EXPECT_EQ(byteSwappedPortably(static_cast<std::uint32_t>(a)), byteSwapped(static_cast<std::uint32_t>(a))) << a;
        // Each a is multiplied by 2^32, by all ones, by a with alternate bits flipped and by a
        // shifted right by 7.
        for (const std::uint64_t b : {values[3], values[5], a ^ 0x5555555555555555u, a >> 7}) {
            const Unsigned128 portable = fullProductPortably(a, b);
            const Unsigned128 intrinsic = fullProduct(a, b);
            ASSERT_EQ(portable.high, intrinsic.high) << a << " x " << b;
            ASSERT_EQ(portable.low, intrinsic.low) << a << " x " << b;
        }
    }
    // These are absolute checks, so portable and intrinsic paths cannot pass by agreeing on a
    // wrong answer. (2^64-1)^2 = 2^128 - 2^65 + 1, whose high word is 2^64 - 2.
    EXPECT_EQ(byteSwapped(std::uint32_t{0x11223344u}), 0x44332211u);
    EXPECT_EQ(fullProduct(0xFFFFFFFFFFFFFFFFu, 0xFFFFFFFFFFFFFFFFu).high, 0xFFFFFFFFFFFFFFFEu);
}

}  // namespace
