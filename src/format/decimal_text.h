#pragma once
// Decimal numbers as text, the same on every platform: an optional sign, digits with an
// optional full stop (at least one digit: 5, 5., .5), then, only after a digit, an
// optional exponent (e or E, optional sign, digits). The longest run of characters that
// fits is taken. inf, nan, hexadecimal and commas are not numbers. Conversion is
// correctly rounded; a number beyond the range of a double reads as an infinity of its
// sign, one too small as a zero of its sign.
//
// Nothing here throws or allocates.

#include <cstddef>
#include <cstdint>

#include "fast_float/fast_float.h"

namespace geoidbatch {

/// Significant digits kept for conversion; any further digit only matters as nonzero,
/// because no double lies closer than this to a midpoint between two doubles.
inline constexpr int KEPT_DIGITS = 800;

/// What parseDecimal found at the start of a text.
struct DecimalParse {
    double value = 0;
    /// Past the number's last character; where matching stopped when there is no number.
    const char* end = nullptr;
    bool isNumber = false;
    /// The match looked at every character up to the end of the text, so more text after
    /// it could have changed the outcome: a caller reading a stream in pieces must then
    /// not trust it.
    bool reachedEnd = false;
};

/// parseDecimal for every text: long numbers, exponents, values too close to a midpoint
/// between two doubles for the fast methods.
DecimalParse parseDecimalFully(const char* first, const char* last);

/// digits * 10^exponent, correctly rounded, for digits of at most 19 decimal digits and
/// |exponent| <= 400: one exact operation where both factors are exact doubles, else the
/// Eisel-Lemire method. False, with nothing written, for the rare value too close to a
/// midpoint for either to settle.
bool convertShortDecimal(std::uint64_t digits, std::int64_t exponent, double& magnitude);

namespace decimal_detail {
inline constexpr double EXACT_POWERS_OF_TEN[23] = {
    1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,  1e8,  1e9,  1e10, 1e11,
    1e12, 1e13, 1e14, 1e15, 1e16, 1e17, 1e18, 1e19, 1e20, 1e21, 1e22,
};
inline bool isDigit(char c) { return c >= '0' && c <= '9'; }
}  // namespace decimal_detail

namespace decimal_detail {
// Inline, the common number: at most 19 digits with a point and no exponent, so that
// its digits fit one 64-bit integer. Up to 15 digits, the digits and the power of ten
// are exact doubles and one correctly rounded division gives the correctly rounded
// value; longer ones take the Eisel-Lemire method. A number that reaches `last` takes
// this road only when the text is known to end there (`whole`).
template <bool whole>
DecimalParse parseDecimalQuickly(const char* first, const char* last) {
    const char* p = first;
    const bool negative = p < last && *p == '-';
    if (p < last && (*p == '+' || *p == '-')) ++p;
    const char* start = p;
    // Eight digits at a time where eight are there; a value of more than 19 digits
    // overflows, but is not used.
    std::uint64_t digits = 0;
    const auto takeDigits = [&] {
        while (last - p >= 8 && fast_float::is_made_of_eight_digits_fast(p)) {
            digits = digits * 100000000 + fast_float::parse_eight_digits_unrolled(p);
            p += 8;
        }
        for (; p < last && isDigit(*p); ++p) digits = digits * 10 + static_cast<std::uint64_t>(*p - '0');
    };
    takeDigits();
    std::ptrdiff_t count = p - start;
    std::ptrdiff_t decimals = 0;
    if (p < last && *p == '.') {
        const char* fraction = ++p;
        takeDigits();
        decimals = p - fraction;
        count += decimals;
    }
    const bool ended = p < last ? *p != 'e' && *p != 'E' : whole;
    if (ended && count > 0 && count <= 19) {
        double magnitude = 0;
        if (count <= 15) {
            magnitude = static_cast<double>(digits) / EXACT_POWERS_OF_TEN[decimals];
        } else if (!convertShortDecimal(digits, -decimals, magnitude)) {
            return parseDecimalFully(first, last);
        }
        DecimalParse result;
        result.value = negative ? -magnitude : magnitude;
        result.end = p;
        result.isNumber = true;
        result.reachedEnd = p == last;
        return result;
    }
    return parseDecimalFully(first, last);
}
}  // namespace decimal_detail

/// Matches the longest number at the start of [first, last) and converts it.
inline DecimalParse parseDecimal(const char* first, const char* last) {
    return decimal_detail::parseDecimalQuickly<false>(first, last);
}

/// The same for a text that ends at `last` (a whole field): nothing after it can change
/// the match, so a number that reaches `last` is converted as quickly as any.
inline DecimalParse parseWholeDecimal(const char* first, const char* last) {
    return decimal_detail::parseDecimalQuickly<true>(first, last);
}

/// D * 10^exponent, correctly rounded, where `digits` holds the `count` significant
/// digits of D as characters (no leading zeros; a caller that dropped further digits
/// appends a '1' for any nonzero one) and 16 writable characters after them.
double convertDigits(char* digits, int count, std::int64_t exponent);

}  // namespace geoidbatch
