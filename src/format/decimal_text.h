#pragma once
// Decimal numbers as text, the same on every platform: an optional sign, digits with an
// optional full stop (at least one digit: 5, 5., .5), then, only after a digit, an
// optional exponent (e or E, optional sign, digits). The longest run of characters that
// fits is taken. inf, nan, hexadecimal and commas are not numbers. Conversion is
// correctly rounded; a number beyond the range of a double reads as an infinity of its
// sign, one too small as a zero of its sign.
//
// DecimalMatcher is the grammar. parseDecimal runs it over a text in memory; a reader
// whose numbers may be longer than its buffers feeds it the text piece by piece.
//
// Nothing here throws or allocates.

#include <cstddef>
#include <cstdint>
#include <string_view>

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

/// Matches one number at the start of a text that may arrive in pieces, and keeps what
/// its value needs: its memory does not grow with the length of the number.
class DecimalMatcher {
public:
    /// Takes the characters at the start of [first, last) that may belong to the number
    /// and returns the first one not taken; that is `last` unless the match is settled().
    const char* feed(const char* first, const char* last);

    /// Settles the match where feeding stopped: the text ends there. An e, and a sign,
    /// without digits after them are not the number's.
    void finish() {
        if (!settled()) stage_ = sawDigit_ ? Stage::ended : Stage::rejected;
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
    // Up to this many significant digits fit one 64-bit integer.
    static constexpr int FAST_DIGITS = 19;

    friend DecimalParse parseDecimal(const char* first, const char* last);
    const char* take(const char* p, const char* last);
    enum class Side : std::uint8_t { beforePoint, afterPoint };  // of the mantissa's full stop
    template <Side side>
    const char* takeDigits(const char* p, const char* last);
    template <Side side>
    const char* takeFurtherDigits(const char* p, const char* last);
    const char* endDigits(const char* p, const char* last);
    const char* takeExponent(const char* p, const char* last);
    double convertKeptDigits(std::int64_t exponent) const;

    Stage stage_ = Stage::sign;
    bool negative_ = false;
    bool sawDigit_ = false;
    bool exponentNegative_ = false;
    bool nonzeroDropped_ = false;  // a significant digit beyond KEPT_DIGITS was not zero
    std::size_t marksTaken_ = 0;
    char marks_[2] = {};
    int significant_ = 0;          // significant digits kept, at most KEPT_DIGITS
    std::uint64_t leading_ = 0;    // the first FAST_DIGITS of them
    std::int64_t place_ = 0;       // the power of ten of the last digit kept
    std::int64_t written_ = 0;     // the exponent's digits, saturated
    // The digits kept after the first FAST_DIGITS; only numbers that long write here.
    char further_[KEPT_DIGITS - FAST_DIGITS];
};

/// Matches the longest number at the start of [first, last) and converts it.
DecimalParse parseDecimal(const char* first, const char* last);

/// The same, for a text that is a whole field.
inline DecimalParse parseWholeDecimal(const char* first, const char* last) { return parseDecimal(first, last); }

}  // namespace geoidbatch
