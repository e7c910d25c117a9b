#pragma once
// Decimal numbers as text, the same on every platform: an optional sign, digits with an
// optional full stop (at least one digit: 5, 5., .5), then, only after a digit, an
// optional exponent (e or E, optional sign, digits). The longest run of characters that
// fits is taken. inf, nan, hexadecimal and commas are not numbers. Conversion is
// correctly rounded; a number beyond the range of a double reads as an infinity of its
// sign, one too small as a zero of its sign.
//
// decimal_detail::Matcher is the grammar. parseDecimal runs it over a text in memory;
// DecimalMatcher runs it over a text that may arrive in pieces.
//
// Nothing here throws or allocates.

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <type_traits>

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

/// Matches the longest number at the start of [first, last) and converts it.
[[gnu::always_inline]] inline DecimalParse parseDecimal(const char* first, const char* last);

namespace decimal_detail {

/// How many significant digits a matcher keeps.
enum class DigitRoom : std::uint8_t {
    /// As many as one 64-bit integer holds: enough for nearly every number. A longer one
    /// makes needsAllDigits() true, one that they do not settle makes valueQuickly()
    /// false, and parseDecimal then matches it again with all.
    fast,
    /// KEPT_DIGITS: enough for any number.
    all,
};

/// Matches one number at the start of a text, fed in one piece or several; its memory
/// does not grow with the length of the number.
template <DigitRoom room>
class Matcher {
public:
    /// Takes the characters at the start of [first, last) that may belong to the number
    /// and returns the first one not taken; that is `last` unless the match is settled().
    const char* feed(const char* first, const char* last);

    /// Settles the match where feeding stopped: the text ends there. An e, and a sign,
    /// without digits after them are not the number's.
    void finish() {
        if (!settled()) stage_ = sawDigit() ? Stage::ended : Stage::rejected;
    }

    /// Whether more text can no longer change the match.
    bool settled() const { return stage_ == Stage::ended || stage_ == Stage::rejected; }

    /// Whether the settled match is a number.
    bool isNumber() const { return stage_ == Stage::ended; }

    /// The settled number's value.
    double value() const;

    /// Characters taken after the settled number's end: an e and its sign that no digit
    /// followed ("e", "E-"). They belong to the text after the number.
    std::string_view takenAfterEnd() const { return {marks_, marksTaken_}; }

    /// Feeds a fresh matcher the whole text [first, last) and settles the match where
    /// the text ends; the value is left to the caller.
    DecimalParse matchWhole(const char* first, const char* last) {
        const char* stop = feed(first, last);
        DecimalParse result;
        result.reachedEnd = !settled();
        finish();
        result.isNumber = isNumber();
        result.end = stop - marksTaken_;
        return result;
    }

    /// With DigitRoom::fast: the number has more digits than are kept.
    bool needsAllDigits() const { return room == DigitRoom::fast && significant_ > FAST_DIGITS; }

    /// With DigitRoom::fast: the settled number's value when its kept digits settle it.
    bool valueQuickly(double& value) const;

private:
    enum class Stage : std::uint8_t {
        sign,            // nothing taken
        integer,         // in the digits before the full stop
        fraction,        // in the digits after it
        exponentSign,    // an e taken after the digits: a sign or a digit may follow
        exponentDigit,   // an e and any sign taken: a digit must follow
        exponentDigits,  // in the exponent's digits
        ended,           // a number, settled
        rejected,        // no number, settled
    };
    // Of the mantissa's full stop.
    enum class Side : std::uint8_t { beforePoint, afterPoint };
    // Up to this many significant digits fit one 64-bit integer.
    static constexpr int FAST_DIGITS = 19;

    // With DigitRoom::fast, leading zeros count among the digits.
    bool sawDigit() const { return room == DigitRoom::fast ? significant_ > 0 : sawDigit_; }
    static const char* accumulateDigits(const char* p, const char* last, std::uint64_t& digits);
    template <Side side>
    const char* takeDigits(const char* p, const char* last);
    template <Side side>
    const char* takeFurtherDigits(const char* p, const char* last);
    const char* endDigits(const char* p, const char* last);
    const char* takeExponent(const char* p, const char* last);
    std::int64_t exponent() const { return place_ + (exponentNegative_ ? -written_ : written_); }
    double convertKeptDigits() const;

    // The digits kept after the first FAST_DIGITS; only numbers that long write here.
    struct FurtherDigits {
        char digits[KEPT_DIGITS - FAST_DIGITS];
    };
    struct NoFurtherDigits {};

    Stage stage_ = Stage::sign;
    bool negative_ = false;
    bool sawDigit_ = false;
    bool exponentNegative_ = false;
    bool nonzeroDropped_ = false;  // a significant digit beyond KEPT_DIGITS was not zero
    std::uint8_t marksTaken_ = 0;
    char marks_[2] = {};
    int significant_ = 0;        // significant digits kept; with DigitRoom::fast, all digits, up to 40
    std::uint64_t leading_ = 0;  // the first FAST_DIGITS of them
    std::int64_t place_ = 0;     // the power of ten of the last digit kept
    std::int64_t written_ = 0;   // the exponent's digits, saturated
    [[no_unique_address]] std::conditional_t<room == DigitRoom::all, FurtherDigits, NoFurtherDigits> further_;
};

inline constexpr std::int64_t EXACT_POWER_LIMIT = 22;
inline constexpr double EXACT_POWERS_OF_TEN[EXACT_POWER_LIMIT + 1] = {
    1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,  1e8,  1e9,  1e10, 1e11,
    1e12, 1e13, 1e14, 1e15, 1e16, 1e17, 1e18, 1e19, 1e20, 1e21, 1e22,
};
inline constexpr std::uint64_t EXACT_INTEGER_LIMIT = std::uint64_t{1} << 53;
// Beyond these powers of ten a value of at most 19 digits is zero or infinite; the
// conversion of all the kept digits, which saturates, settles those.
inline constexpr std::int64_t SHORT_EXPONENT_LIMIT = 400;
// Exponents beyond this put every value of at most KEPT_DIGITS + 1 digits far outside
// the range of a double, so saturating there changes no result.
inline constexpr std::int64_t EXPONENT_LIMIT = 100000;

inline bool isDigit(char c) { return c >= '0' && c <= '9'; }

/// digits * 10^exponent, correctly rounded, by the Eisel-Lemire method, for digits of at
/// most 19 decimal digits and |exponent| <= SHORT_EXPONENT_LIMIT. False, with nothing
/// written, for the rare value too close to a midpoint for it to settle.
bool convertNearlyExactly(std::uint64_t digits, std::int64_t exponent, double& magnitude);

/// parseDecimal for the numbers whose value needs more than the first 19 digits.
DecimalParse parseDecimalWithAllDigits(const char* first, const char* last);

// The steps that every number takes are inline.

// Every digit at `p` into `digits`, eight at a time where eight are there; more than 19
// overflow it.
template <DigitRoom room>
inline const char* Matcher<room>::accumulateDigits(const char* p, const char* last, std::uint64_t& digits) {
    std::uint64_t value = digits;
    while (last - p >= 8 && fast_float::is_made_of_eight_digits_fast(p)) {
        value = value * 100000000 + fast_float::parse_eight_digits_unrolled(p);
        p += 8;
    }
    for (; p < last && isDigit(*p); ++p) value = value * 10 + static_cast<std::uint64_t>(*p - '0');
    digits = value;
    return p;
}

template <DigitRoom room>
template <typename Matcher<room>::Side side>
inline const char* Matcher<room>::takeDigits(const char* p, const char* last) {
    const char* start = p;
    if constexpr (room == DigitRoom::fast) {
        // Leading zeros too: a number with many of them is matched a second time. The
        // count stops past FAST_DIGITS, where the integer no longer holds the digits.
        p = accumulateDigits(p, last, leading_);
        significant_ += static_cast<int>(p - start < FAST_DIGITS + 1 ? p - start : FAST_DIGITS + 1);
        if (side == Side::afterPoint) place_ -= p - start;
    } else {
        // Leading zeros only place the full stop.
        if (significant_ == 0) {
            while (p < last && *p == '0') ++p;
        }
        if (significant_ < FAST_DIGITS) {
            const char* first = p;
            std::uint64_t leading = leading_;
            p = accumulateDigits(p, last, leading);
            std::ptrdiff_t count = p - first;
            if (count > FAST_DIGITS - significant_) {
                // The first of them again, up to what the integer holds; the others beyond.
                count = FAST_DIGITS - significant_;
                p = first + count;
                leading = leading_;
                for (const char* q = first; q < p; ++q) leading = leading * 10 + static_cast<std::uint64_t>(*q - '0');
            }
            leading_ = leading;
            significant_ += static_cast<int>(count);
            if (side == Side::afterPoint) place_ -= p - start;
        }
        if (p < last && isDigit(*p)) p = takeFurtherDigits<side>(p, last);
        sawDigit_ |= p != start;
    }
    return p;
}

template <DigitRoom room>
inline const char* Matcher<room>::takeExponent(const char* p, const char* last) {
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

// At `p`, before `last`, a character that is no digit ends the digits of the mantissa.
template <DigitRoom room>
inline const char* Matcher<room>::endDigits(const char* p, const char* last) {
    if (!sawDigit()) {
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

template <DigitRoom room>
inline const char* Matcher<room>::feed(const char* p, const char* last) {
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

template <DigitRoom room>
inline bool Matcher<room>::valueQuickly(double& value) const {
    const std::int64_t power = exponent();
    double magnitude = 0;
    if (leading_ <= EXACT_INTEGER_LIMIT && power >= -EXACT_POWER_LIMIT && power <= EXACT_POWER_LIMIT) {
        // Both factors exact doubles: one correctly rounded operation.
        const double digits = static_cast<double>(leading_);
        magnitude = power < 0 ? digits / EXACT_POWERS_OF_TEN[-power] : digits * EXACT_POWERS_OF_TEN[power];
    } else if (power < -SHORT_EXPONENT_LIMIT || power > SHORT_EXPONENT_LIMIT ||
               !convertNearlyExactly(leading_, power, magnitude)) {
        return false;
    }
    value = negative_ ? -magnitude : magnitude;
    return true;
}

template <DigitRoom room>
inline double Matcher<room>::value() const {
    static_assert(room == DigitRoom::all);
    double result = 0;
    if (significant_ <= FAST_DIGITS && valueQuickly(result)) return result;
    const double magnitude = convertKeptDigits();
    return negative_ ? -magnitude : magnitude;
}

}  // namespace decimal_detail

/// Matches one number that may arrive in pieces, whatever its length: feed it the pieces
/// in turn until it is settled, or finish it where the text ends.
using DecimalMatcher = decimal_detail::Matcher<decimal_detail::DigitRoom::all>;

// Inlined where it is called, where the fresh matcher then works in registers.
[[gnu::always_inline]] inline DecimalParse parseDecimal(const char* first, const char* last) {
    decimal_detail::Matcher<decimal_detail::DigitRoom::fast> matcher;
    DecimalParse result = matcher.matchWhole(first, last);
    if (matcher.needsAllDigits() || (result.isNumber && !matcher.valueQuickly(result.value))) {
        return decimal_detail::parseDecimalWithAllDigits(first, last);
    }
    return result;
}

}  // namespace geoidbatch
