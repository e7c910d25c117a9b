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

// Beyond these powers of ten a value of at most 19 digits is zero or infinite; the
// general conversion, which saturates, settles those.
constexpr std::int64_t FAST_EXPONENT_LIMIT = 400;

constexpr std::uint64_t EXACT_INTEGER_LIMIT = std::uint64_t{1} << 53;
constexpr std::int64_t EXACT_POWER_LIMIT = 22;
constexpr double EXACT_POWERS_OF_TEN[EXACT_POWER_LIMIT + 1] = {
    1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,  1e8,  1e9,  1e10, 1e11,
    1e12, 1e13, 1e14, 1e15, 1e16, 1e17, 1e18, 1e19, 1e20, 1e21, 1e22,
};

bool isDigit(char c) { return c >= '0' && c <= '9'; }

// digits * 10^exponent, correctly rounded, for digits of at most 19 decimal digits and
// |exponent| <= FAST_EXPONENT_LIMIT: one exact operation where both factors are exact
// doubles, else the Eisel-Lemire method. False, with nothing written, for the rare value
// too close to a midpoint for either to settle.
bool convertShortDecimal(std::uint64_t digits, std::int64_t exponent, double& magnitude) {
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

// The steps below are inlined into parseDecimal, where a fresh matcher then lives in
// registers, and into feed.

template <DecimalMatcher::Side side>
const char* DecimalMatcher::takeFurtherDigits(const char* p, const char* last) {
    for (; p < last && isDigit(*p); ++p) {
        if (significant_ < KEPT_DIGITS) {
            further_[significant_++ - FAST_DIGITS] = *p;
            if (side == Side::afterPoint) --place_;
        } else {
            nonzeroDropped_ |= *p != '0';
            if (side == Side::beforePoint) ++place_;
        }
    }
    return p;
}

template <DecimalMatcher::Side side>
[[gnu::always_inline]] inline const char* DecimalMatcher::takeDigits(const char* p, const char* last) {
    const char* start = p;
    std::uint64_t leading = leading_;
    int significant = significant_;
    // Leading zeros only place the full stop.
    if (significant == 0) {
        while (p < last && *p == '0') ++p;
    }
    // Eight digits at a time while they fit the 64-bit integer, then one at a time.
    while (significant <= FAST_DIGITS - 8 && last - p >= 8 && fast_float::is_made_of_eight_digits_fast(p)) {
        leading = leading * 100000000 + fast_float::parse_eight_digits_unrolled(p);
        p += 8;
        significant += 8;
    }
    for (; significant < FAST_DIGITS && p < last && isDigit(*p); ++p) {
        leading = leading * 10 + static_cast<std::uint64_t>(*p - '0');
        ++significant;
    }
    leading_ = leading;
    significant_ = significant;
    if (side == Side::afterPoint) place_ -= p - start;
    if (p < last && isDigit(*p)) p = takeFurtherDigits<side>(p, last);
    sawDigit_ |= p != start;
    return p;
}

// At `p`, before `last`, a character that is no digit ends the digits of the mantissa.
[[gnu::always_inline]] inline const char* DecimalMatcher::endDigits(const char* p, const char* last) {
    if (!sawDigit_) {
        stage_ = Stage::rejected;
        return p;
    }
    if (*p != 'e' && *p != 'E') {
        stage_ = Stage::ended;
        return p;
    }
    marks_[marksTaken_++] = *p;
    stage_ = Stage::exponentSign;
    return takeExponent(p + 1, last);
}

const char* DecimalMatcher::takeExponent(const char* p, const char* last) {
    if (stage_ == Stage::exponentSign) {
        if (p == last) return p;
        if (*p == '+' || *p == '-') {
            exponentNegative_ = *p == '-';
            marks_[marksTaken_++] = *p++;
        }
        stage_ = Stage::exponentDigit;
    }
    if (stage_ == Stage::exponentDigit) {
        if (p == last) return p;
        if (!isDigit(*p)) {
            // The number ends before its e.
            stage_ = Stage::ended;
            return p;
        }
        marksTaken_ = 0;
        stage_ = Stage::exponentDigits;
    }
    for (; p < last && isDigit(*p); ++p) {
        if (written_ < EXPONENT_LIMIT) written_ = written_ * 10 + (*p - '0');
    }
    if (p < last) stage_ = Stage::ended;
    return p;
}

[[gnu::always_inline]] inline const char* DecimalMatcher::take(const char* p, const char* last) {
    switch (stage_) {
    case Stage::sign:
        if (p == last) return p;
        if (*p == '+' || *p == '-') negative_ = *p++ == '-';
        stage_ = Stage::integer;
        [[fallthrough]];
    case Stage::integer:
        p = takeDigits<Side::beforePoint>(p, last);
        if (p == last) return p;
        if (*p != '.') return endDigits(p, last);
        ++p;
        stage_ = Stage::fraction;
        [[fallthrough]];
    case Stage::fraction:
        p = takeDigits<Side::afterPoint>(p, last);
        if (p == last) return p;
        return endDigits(p, last);
    case Stage::exponentSign:
    case Stage::exponentDigit:
    case Stage::exponentDigits: return takeExponent(p, last);
    case Stage::ended:
    case Stage::rejected: return p;
    }
    return p;
}

const char* DecimalMatcher::feed(const char* first, const char* last) { return take(first, last); }

// Long numbers, extreme exponents and the rare value too close to a midpoint: the kept
// digits as text, then a 1 for any nonzero digit dropped beyond them.
double DecimalMatcher::convertKeptDigits(std::int64_t exponent) const {
    char digits[KEPT_DIGITS + 16];
    int count = 0;
    if (significant_ > 0) count = static_cast<int>(std::to_chars(digits, digits + FAST_DIGITS, leading_).ptr - digits);
    for (int k = FAST_DIGITS; k < significant_; ++k) digits[count++] = further_[k - FAST_DIGITS];
    if (nonzeroDropped_) {
        digits[count++] = '1';
        --exponent;
    }
    return convertGenerally(digits, count, exponent);
}

double DecimalMatcher::value() const {
    const std::int64_t exponent = place_ + (exponentNegative_ ? -written_ : written_);
    double magnitude = 0;
    const bool fast = significant_ <= FAST_DIGITS && exponent >= -FAST_EXPONENT_LIMIT &&
                      exponent <= FAST_EXPONENT_LIMIT && convertShortDecimal(leading_, exponent, magnitude);
    if (!fast) magnitude = convertKeptDigits(exponent);
    return negative_ ? -magnitude : magnitude;
}

DecimalParse parseDecimal(const char* first, const char* last) {
    DecimalMatcher matcher;
    const char* stop = matcher.take(first, last);
    DecimalParse result;
    result.reachedEnd = !matcher.settled();
    matcher.finish();
    result.isNumber = matcher.isNumber();
    result.end = stop - matcher.takenAfterEnd().size();
    if (result.isNumber) result.value = matcher.value();
    return result;
}

}  // namespace geoidbatch
