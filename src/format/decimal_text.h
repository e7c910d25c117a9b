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

/// parseDecimal for every text: long numbers, exponents, values that need more than one
/// exact operation.
DecimalParse parseDecimalFully(const char* first, const char* last);

namespace decimal_detail {
inline constexpr double EXACT_POWERS_OF_TEN[23] = {
    1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,  1e8,  1e9,  1e10, 1e11,
    1e12, 1e13, 1e14, 1e15, 1e16, 1e17, 1e18, 1e19, 1e20, 1e21, 1e22,
};
inline bool isDigit(char c) { return c >= '0' && c <= '9'; }
}  // namespace decimal_detail

namespace decimal_detail {
// Inline, the common number: at most 15 digits with a point and no exponent. Its digits
// and its power of ten are exact doubles, so one correctly rounded division gives the
// correctly rounded value. A number that reaches `last` takes this road only when the
// text is known to end there (`whole`).
template <bool whole>
DecimalParse parseDecimalQuickly(const char* first, const char* last) {
    const char* p = first;
    const bool negative = p < last && *p == '-';
    if (p < last && (*p == '+' || *p == '-')) ++p;
    const char* start = p;
    std::uint64_t digits = 0;
    for (; p < last && isDigit(*p); ++p) digits = digits * 10 + static_cast<std::uint64_t>(*p - '0');
    std::ptrdiff_t count = p - start;
    std::ptrdiff_t decimals = 0;
    if (p < last && *p == '.') {
        const char* fraction = ++p;
        for (; p < last && isDigit(*p); ++p) digits = digits * 10 + static_cast<std::uint64_t>(*p - '0');
        decimals = p - fraction;
        count += decimals;
    }
    const bool ended = p < last ? *p != 'e' && *p != 'E' : whole;
    if (ended && count > 0 && count <= 15) {
        DecimalParse result;
        const double magnitude = static_cast<double>(digits) / EXACT_POWERS_OF_TEN[decimals];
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
