#include "text/decimal_text.h"

#include <charconv>
#include <cmath>
#include <system_error>

namespace geoidbatch::decimal_detail {

namespace {

// D * 10^exponent, correctly rounded, where `digits` holds the `count` significant digits
// of D as characters (no leading zeros) and 16 writable characters after them.
double convertGenerally(char* digits, int count, std::int64_t exponent) {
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

}  // namespace

bool convertNearlyExactly(std::uint64_t digits, std::int64_t exponent, double& magnitude) {
    const fast_float::adjusted_mantissa rounded =
        fast_float::compute_float<fast_float::binary_format<double>>(exponent, digits);
    if (rounded.power2 < 0) return false;
    fast_float::to_float(false, rounded, magnitude);
    return true;
}

template <DigitRoom room>
template <typename Matcher<room>::Side side>
const char* Matcher<room>::takeFurtherDigits(const char* p, const char* last) {
    for (; p < last && isDigit(*p); ++p) {
        if (significant_ < KEPT_DIGITS) {
            further_.digits[significant_++ - FAST_DIGITS] = *p;
            if (side == Side::afterPoint) --place_;
        } else {
            nonzeroDropped_ |= *p != '0';
            if (side == Side::beforePoint) ++place_;
        }
    }
    return p;
}

// Long numbers, extreme exponents and the rare value too close to a midpoint: the kept
// digits as text, then a 1 for any nonzero digit dropped beyond them.
template <DigitRoom room>
double Matcher<room>::convertKeptDigits() const {
    char digits[KEPT_DIGITS + 16];
    int count = 0;
    if (significant_ > 0) count = static_cast<int>(std::to_chars(digits, digits + FAST_DIGITS, leading_).ptr - digits);
    for (int k = FAST_DIGITS; k < significant_; ++k) digits[count++] = further_.digits[k - FAST_DIGITS];
    std::int64_t power = exponent();
    if (nonzeroDropped_) {
        digits[count++] = '1';
        --power;
    }
    return convertGenerally(digits, count, power);
}

template const char* Matcher<DigitRoom::all>::takeFurtherDigits<Matcher<DigitRoom::all>::Side::beforePoint>(
    const char*, const char*);
template const char* Matcher<DigitRoom::all>::takeFurtherDigits<Matcher<DigitRoom::all>::Side::afterPoint>(const char*,
                                                                                                           const char*);
template double Matcher<DigitRoom::all>::convertKeptDigits() const;

DecimalParse parseDecimalWithAllDigits(const char* first, const char* last) {
    DecimalMatcher matcher;
    DecimalParse result = matcher.matchWhole(first, last);
    if (result.isNumber) result.value = matcher.value();
    return result;
}

}  // namespace geoidbatch::decimal_detail
