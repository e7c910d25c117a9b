#include "format/decimal_text.h"

#include <charconv>
#include <cmath>
#include <system_error>

#include "fast_float/fast_float.h"

namespace geoidbatch {

namespace {

// Exponents beyond this put every value of at most KEPT_DIGITS + 1 digits far outside
// the range of a double, so saturating there changes no result.
constexpr std::int64_t EXPONENT_LIMIT = 100000;

// Up to this many significant digits the digits fit one 64-bit integer, and the
// conversion is one exact operation or the Eisel-Lemire method.
constexpr int FAST_DIGITS = 19;
// Beyond these powers of ten a value of at most FAST_DIGITS digits is zero or infinite;
// the general conversion, which saturates, settles those.
constexpr std::int64_t FAST_EXPONENT_LIMIT = 400;

constexpr std::uint64_t EXACT_INTEGER_LIMIT = std::uint64_t{1} << 53;
constexpr std::int64_t EXACT_POWER_LIMIT = 22;
using decimal_detail::EXACT_POWERS_OF_TEN;
using decimal_detail::isDigit;

}  // namespace

bool convertShortDecimal(std::uint64_t digits, std::int64_t exponent, double& magnitude) {
    // Both factors exact doubles: one correctly rounded operation.
    if (digits <= EXACT_INTEGER_LIMIT && exponent >= -EXACT_POWER_LIMIT && exponent <= EXACT_POWER_LIMIT) {
        const double digitsValue = static_cast<double>(digits);
        magnitude = exponent < 0 ? digitsValue / EXACT_POWERS_OF_TEN[-exponent]
                                 : digitsValue * EXACT_POWERS_OF_TEN[exponent];
        return true;
    }
    const fast_float::adjusted_mantissa rounded =
        fast_float::compute_float<fast_float::binary_format<double>>(exponent, digits);
    if (rounded.power2 < 0) return false;
    fast_float::to_float(false, rounded, magnitude);
    return true;
}

namespace {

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

double convertDigits(char* digits, int count, std::int64_t exponent) {
    if (count <= FAST_DIGITS && exponent >= -FAST_EXPONENT_LIMIT && exponent <= FAST_EXPONENT_LIMIT) {
        std::uint64_t value = 0;
        for (int k = 0; k < count; ++k) value = value * 10 + static_cast<std::uint64_t>(digits[k] - '0');
        double magnitude = 0;
        if (convertShortDecimal(value, exponent, magnitude)) return magnitude;
    }
    return convertGenerally(digits, count, exponent);
}

DecimalParse parseDecimalFully(const char* first, const char* last) {
    DecimalParse result;
    const char* p = first;
    const bool negative = p < last && *p == '-';
    if (p < last && (*p == '+' || *p == '-')) ++p;

    // One pass: the first FAST_DIGITS significant digits go into a 64-bit integer, and
    // `place` is the power of ten of the last of them.
    const char* mantissaStart = p;
    std::uint64_t digits = 0;
    int significant = 0;
    std::int64_t place = 0;
    bool sawDigit = false;
    for (; p < last && isDigit(*p); ++p) {
        sawDigit = true;
        if (significant == 0 && *p == '0') continue;
        if (++significant <= FAST_DIGITS) digits = digits * 10 + static_cast<std::uint64_t>(*p - '0');
        else ++place;
    }
    if (p < last && *p == '.') {
        for (++p; p < last && isDigit(*p); ++p) {
            sawDigit = true;
            if (significant == 0 && *p == '0') {
                --place;
            } else if (++significant <= FAST_DIGITS) {
                digits = digits * 10 + static_cast<std::uint64_t>(*p - '0');
                --place;
            }
        }
    }
    if (!sawDigit) {
        result.end = p;
        result.reachedEnd = p == last;
        return result;
    }
    const char* mantissaEnd = p;
    std::int64_t written = 0;
    if (p < last && (*p == 'e' || *p == 'E')) {
        const char* q = p + 1;
        bool exponentNegative = false;
        if (q < last && (*q == '+' || *q == '-')) exponentNegative = *q++ == '-';
        if (q < last && isDigit(*q)) {
            for (; q < last && isDigit(*q); ++q) {
                if (written < EXPONENT_LIMIT) written = written * 10 + (*q - '0');
            }
            if (exponentNegative) written = -written;
            p = q;
        } else if (q == last) {
            // The number ends before the e, unless more text would make an exponent of it.
            result.reachedEnd = true;
        }
    }
    result.isNumber = true;
    result.end = p;
    if (p == last) result.reachedEnd = true;

    double magnitude = 0;
    const std::int64_t exponent = place + written;
    const bool fast = significant <= FAST_DIGITS && exponent >= -FAST_EXPONENT_LIMIT &&
                      exponent <= FAST_EXPONENT_LIMIT && convertShortDecimal(digits, exponent, magnitude);
    if (!fast) {
        // Long numbers, extreme exponents and the rare value too close to a midpoint: the
        // significant digits up to KEPT_DIGITS, then whether any further one is nonzero.
        char kept[KEPT_DIGITS + 16];
        int count = 0;
        std::int64_t keptPlace = 0;
        bool nonzeroDropped = false;
        bool afterPoint = false;
        for (const char* d = mantissaStart; d < mantissaEnd; ++d) {
            if (*d == '.') {
                afterPoint = true;
            } else if (count == 0 && *d == '0') {
                if (afterPoint) --keptPlace;
            } else if (count < KEPT_DIGITS) {
                kept[count++] = *d;
                if (afterPoint) --keptPlace;
            } else {
                if (!afterPoint) ++keptPlace;
                nonzeroDropped |= *d != '0';
            }
        }
        if (nonzeroDropped) {
            kept[count++] = '1';
            --keptPlace;
        }
        magnitude = convertGenerally(kept, count, keptPlace + written);
    }
    result.value = negative ? -magnitude : magnitude;
    return result;
}

}  // namespace geoidbatch
