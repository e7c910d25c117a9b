#include "text/fixed_point.h"

#include <array>
#include <bit>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <utility>

#include "format/intrinsics.h"

namespace geoidbatch {

namespace {

constexpr std::size_t FIELD_WIDTH = 8;
constexpr int SIGNIFICANT_DIGITS = 17;

// 10^0 to 10^19, every power of ten a 64-bit value holds.
struct PowersOfTen {
    std::uint64_t value[20] = {};
};

constexpr PowersOfTen makePowersOfTen() {
    PowersOfTen powers;
    powers.value[0] = 1;
    for (int k = 1; k < 20; ++k) powers.value[k] = powers.value[k - 1] * 10;
    return powers;
}

constexpr PowersOfTen POWERS_OF_TEN = makePowersOfTen();

std::uint64_t powerOfTen(int exponent) { return POWERS_OF_TEN.value[exponent]; }

// mantissa * 10^exponent exactly, for a mantissa below 2^53 and 0 <= exponent <= 20: a
// factor of ten beyond 10^19 goes into the mantissa first, which keeps it below 2^57.
Unsigned128 scaledByPowerOfTen(std::uint64_t mantissa, int exponent) {
    if (exponent > 19) return fullProduct(mantissa * powerOfTen(exponent - 19), powerOfTen(19));
    return fullProduct(mantissa, powerOfTen(exponent));
}

// The whole part of x / 2^shift, 1 <= shift <= 64, when it fits in 64 bits.
std::uint64_t wholePart(const Unsigned128& x, int shift) {
    if (shift == 64) return x.high;
    return (x.high << (64 - shift)) | (x.low >> shift);
}

// Whether the fraction of x / 2^shift is a half or more: its first bit below the point.
bool fractionIsHalfOrMore(const Unsigned128& x, int shift) {
    const int bit = shift - 1;
    return bit >= 64 ? ((x.high >> (bit - 64)) & 1) != 0 : ((x.low >> bit) & 1) != 0;
}

// The common case, written without any call: the text is built from the right in a
// buffer with room to copy a fixed span, so neither padding nor copy needs a length.
std::size_t placeThousandths(bool negative, std::uint64_t thousandths, char* text) {
    constexpr std::size_t SPAN = 32;  // more than the 22 characters of any uint64_t here
    char buffer[2 * SPAN];
    char* const end = buffer + SPAN;
    std::memcpy(end - FIELD_WIDTH, "        ", FIELD_WIDTH);
    char* first = end;
    std::uint64_t rest = thousandths;
    for (int k = 0; k < 3; ++k) {
        *--first = static_cast<char>('0' + rest % 10);
        rest /= 10;
    }
    *--first = '.';
    do {
        *--first = static_cast<char>('0' + rest % 10);
        rest /= 10;
    } while (rest != 0);
    if (negative) *--first = '-';
    char* const start = first < end - FIELD_WIDTH ? first : end - FIELD_WIDTH;
    std::memcpy(text, start, SPAN);
    return static_cast<std::size_t>(end - start);
}

// x / 10^DROPPED, rounded half up; one function per divisor so that each divides by a
// constant.
template <int DROPPED>
std::uint64_t dropDigitsRoundingHalfUp(std::uint64_t x) {
    constexpr std::uint64_t UNIT = POWERS_OF_TEN.value[DROPPED];
    return x / UNIT + (x % UNIT >= UNIT / 2 ? 1 : 0);
}

template <int... DROPPED>
constexpr auto makeDigitDroppers(std::integer_sequence<int, DROPPED...>) {
    return std::array<std::uint64_t (*)(std::uint64_t), sizeof...(DROPPED)>{&dropDigitsRoundingHalfUp<DROPPED + 1>...};
}

// Indexed by the number of digits dropped less one, 1 to 17.
constexpr auto DIGIT_DROPPERS = makeDigitDroppers(std::make_integer_sequence<int, 17>{});

}  // namespace

namespace {

// Decimals after the point, and the least width of the field (blanks on the left).
struct FieldShape {
    int decimals = 0;
    std::size_t width = 0;
};

// The rule of formatFixed3 for any count of decimals and any field width, from the exact
// decimal expansion.
std::size_t formatExact(double value, const FieldShape& shape, char* text) {
    const int decimals = shape.decimals;
    const std::size_t width = shape.width;
    const auto place = [&](const char* body, std::size_t length) {
        const std::size_t padding = length < width ? width - length : 0;
        std::memset(text, ' ', padding);
        std::memcpy(text + padding, body, length);
        return padding + length;
    };
    if (std::isnan(value)) return place("nan", 3);
    if (std::isinf(value)) return value < 0 ? place("-inf", 4) : place("inf", 3);
    const bool negative = value < 0;
    const double magnitude = std::fabs(value);

    int significant[SIGNIFICANT_DIGITS] = {};
    int decimalExponent = 0;
    if (magnitude != 0) {
        // The exact decimal expansion: no double has more than 767 significant digits.
        char exact[800];
        const auto written = std::to_chars(exact, exact + sizeof exact, magnitude, std::chars_format::scientific, 780);
        const char* mark =
            static_cast<const char*>(std::memchr(exact, 'e', static_cast<std::size_t>(written.ptr - exact)));
        std::from_chars(mark + 1 + (mark[1] == '+'), written.ptr, decimalExponent);
        significant[0] = exact[0] - '0';
        for (int k = 1; k < SIGNIFICANT_DIGITS; ++k) significant[k] = exact[k + 1] - '0';
        if (exact[SIGNIFICANT_DIGITS + 1] >= '5') {
            int k = SIGNIFICANT_DIGITS - 1;
            while (k >= 0 && significant[k] == 9) significant[k--] = 0;
            if (k >= 0) {
                ++significant[k];
            } else {
                significant[0] = 1;
                ++decimalExponent;
            }
        }
    }

    // Digits from weight 10^top down to 10^-decimals, then the deciding digit below.
    const int top = decimalExponent > 0 ? decimalExponent : 0;
    auto digitAt = [&](int weight) {
        const int index = decimalExponent - weight;
        return magnitude != 0 && index >= 0 && index < SIGNIFICANT_DIGITS ? significant[index] : 0;
    };
    char fixed[FIXED_TEXT_CAPACITY + 32] = {};
    int count = 0;
    fixed[count++] = '0';  // room for a carry out of the top digit
    for (int weight = top; weight >= -decimals; --weight) fixed[count++] = static_cast<char>('0' + digitAt(weight));
    if (digitAt(-decimals - 1) >= 5) {
        int k = count - 1;
        while (fixed[k] == '9') fixed[k--] = '0';
        ++fixed[k];
    }
    int first = 0;
    while (first < count - decimals - 1 && fixed[first] == '0') ++first;

    char body[FIXED_TEXT_CAPACITY + 32];
    std::size_t length = 0;
    if (negative) body[length++] = '-';
    const std::size_t integerLength = static_cast<std::size_t>(count - decimals - first);
    std::memcpy(body + length, fixed + first, integerLength);
    length += integerLength;
    if (decimals > 0) {
        body[length++] = '.';
        std::memcpy(body + length, fixed + count - decimals, static_cast<std::size_t>(decimals));
        length += static_cast<std::size_t>(decimals);
    }
    return place(body, length);
}

}  // namespace

std::size_t formatFixed3Exact(double value, char* text) { return formatExact(value, FieldShape{3, FIELD_WIDTH}, text); }

std::size_t formatFixed(double value, int decimals, char* text) {
    if (decimals == 3) {
        char field[FIXED_TEXT_CAPACITY];
        const std::size_t length = formatFixed3(value, field);
        std::size_t padding = 0;
        while (field[padding] == ' ') ++padding;
        std::memcpy(text, field + padding, length - padding);
        return length - padding;
    }
    return formatExact(value, FieldShape{decimals, 0}, text);
}

std::size_t formatFixed3(double value, char* text) {
    const std::uint64_t bits = std::bit_cast<std::uint64_t>(value);
    const int biasedExponent = static_cast<int>((bits >> 52) & 0x7FF);
    const bool negative = value < 0;
    // Below 2^-12 every value rounds to zero in both steps.
    if (biasedExponent < 1023 - 12) return placeThousandths(negative, 0, text);
    // From 2^52 on, values are whole numbers of up to 309 digits, and rare: take the
    // plain road, as for non-finite values.
    if (biasedExponent >= 1023 + 52) return formatFixed3Exact(value, text);

    // value = mantissa * 2^-shift exactly, with 1 <= shift <= 64.
    const std::uint64_t mantissa = (bits & ((std::uint64_t{1} << 52) - 1)) | (std::uint64_t{1} << 52);
    const int shift = 1075 - biasedExponent;

    // decimalExponent is floor(log10(value)): the estimate from the binary exponent,
    // floor(binaryExponent * log10(2)) with log10(2) as 78913 / 2^18, is that or one less.
    // Then scaled = value * 10^(16 - decimalExponent) lies in [10^16, 10^17), and its
    // integer part holds the 17 significant digits.
    const int scaledLog = (biasedExponent - 1023) * 78913;
    int decimalExponent = scaledLog >= 0 ? scaledLog / 262144 : -((-scaledLog + 262143) / 262144);
    Unsigned128 scaled = scaledByPowerOfTen(mantissa, 16 - decimalExponent);
    if (wholePart(scaled, shift) >= powerOfTen(17)) {
        ++decimalExponent;
        scaled = scaledByPowerOfTen(mantissa, 16 - decimalExponent);
    }
    std::uint64_t significant = wholePart(scaled, shift);
    if (fractionIsHalfOrMore(scaled, shift)) ++significant;
    if (significant == powerOfTen(17)) {
        significant = powerOfTen(16);
        ++decimalExponent;
    }

    // significant * 10^(decimalExponent - 16), expressed in thousandths.
    const int dropped = 13 - decimalExponent;
    std::uint64_t thousandths;
    if (dropped > 0) {
        thousandths = DIGIT_DROPPERS[static_cast<std::size_t>(dropped - 1)](significant);
    } else {
        thousandths = significant * powerOfTen(-dropped);
    }
    return placeThousandths(negative, thousandths, text);
}

}  // namespace geoidbatch
