#include "lines/angle_text.h"

#include <cmath>

#include "text/decimal_text.h"

namespace geoidbatch {

namespace {

bool isBlank(char c) { return c == ' ' || c == '\t'; }
bool isDigit(char c) { return c >= '0' && c <= '9'; }

std::string_view trimmed(std::string_view text) {
    while (!text.empty() && isBlank(text.front())) text.remove_prefix(1);
    while (!text.empty() && isBlank(text.back())) text.remove_suffix(1);
    return text;
}

// +1 or -1 for a hemisphere letter of `axis`, 0 for any other character.
int hemisphereSign(char c, AngleAxis axis) {
    switch (c) {
    case 'N':
    case 'n': return axis == AngleAxis::latitude ? 1 : 0;
    case 'S':
    case 's': return axis == AngleAxis::latitude ? -1 : 0;
    case 'E':
    case 'e': return axis == AngleAxis::longitude ? 1 : 0;
    case 'W':
    case 'w': return axis == AngleAxis::longitude ? -1 : 0;
    default: return 0;
    }
}

bool startsWith(std::string_view text, std::string_view prefix) {
    return text.size() >= prefix.size() && text.compare(0, prefix.size(), prefix) == 0;
}

// Removes the mark of a part at the start of `text`; false when none is there.
bool takeMark(std::string_view& text, std::initializer_list<std::string_view> marks) {
    for (const std::string_view mark : marks) {
        if (startsWith(text, mark)) {
            text.remove_prefix(mark.size());
            return true;
        }
    }
    return false;
}

const std::initializer_list<std::string_view> DEGREE_MARKS = {"\xC2\xB0", "\xC2\xBA", "d", "D"};
// Two apostrophes stand for a seconds mark, so they are tried before one.
const std::initializer_list<std::string_view> SECOND_MARKS = {"\"", "''", "\xE2\x80\xB3"};
const std::initializer_list<std::string_view> MINUTE_MARKS = {"'", "\xE2\x80\xB2"};

// An unsigned number at the start of `text`: digits with an optional fraction, no
// exponent. `whole` is set when it has no point.
struct Part {
    double value = 0;
    bool whole = true;
    bool found = false;
};

Part takePart(std::string_view& text) {
    Part part;
    std::size_t length = 0;
    while (length < text.size() && isDigit(text[length])) ++length;
    const std::size_t integerLength = length;
    if (length < text.size() && text[length] == '.') {
        part.whole = false;
        ++length;
        while (length < text.size() && isDigit(text[length])) ++length;
    }
    if (length == 0 || (integerLength == 0 && length == 1)) return part;
    const DecimalParse parse = parseDecimal(text.data(), text.data() + length);
    part.value = parse.value;
    part.found = parse.isNumber && parse.end == text.data() + length;
    text.remove_prefix(length);
    return part;
}

void skipBlanks(std::string_view& text) {
    while (!text.empty() && isBlank(text.front())) text.remove_prefix(1);
}

// Degrees, minutes and seconds without sign or letter: "40:30:15.5", "40°30'15.5\"", ...
bool parseSexagesimal(std::string_view text, double& magnitude) {
    const Part degrees = takePart(text);
    if (!degrees.found) return false;
    const bool colons = startsWith(text, ":");
    if (colons) {
        text.remove_prefix(1);
    } else {
        if (!takeMark(text, DEGREE_MARKS)) return false;
        skipBlanks(text);
        if (text.empty()) {
            magnitude = degrees.value;
            return true;
        }
    }
    if (!degrees.whole) return false;
    const Part minutes = takePart(text);
    if (!minutes.found || minutes.value >= 60.0) return false;
    double seconds = 0;
    if (colons) {
        if (!text.empty()) {
            if (text.front() != ':' || !minutes.whole) return false;
            text.remove_prefix(1);
            const Part part = takePart(text);
            if (!part.found || part.value >= 60.0 || !text.empty()) return false;
            seconds = part.value;
        }
    } else {
        const bool marked = takeMark(text, MINUTE_MARKS) && !startsWith(text, "'");
        skipBlanks(text);
        if (!text.empty()) {
            if (!marked || !minutes.whole) return false;
            const Part part = takePart(text);
            if (!part.found || part.value >= 60.0) return false;
            takeMark(text, SECOND_MARKS);
            if (!text.empty()) return false;
            seconds = part.value;
        }
    }
    magnitude = degrees.value + minutes.value / 60.0 + seconds / 3600.0;
    return true;
}

// Degrees, minutes and seconds apart by blanks alone: "40 30 15.5", "40 30.25". Only a
// hemisphere letter tells such a text from two numbers, so only lettered angles take it.
bool parseBlankSeparated(std::string_view text, double& magnitude) {
    const Part degrees = takePart(text);
    if (!degrees.found || !degrees.whole || text.empty() || !isBlank(text.front())) return false;
    skipBlanks(text);
    const Part minutes = takePart(text);
    if (!minutes.found || minutes.value >= 60.0) return false;
    double seconds = 0;
    if (!text.empty()) {
        if (!isBlank(text.front()) || !minutes.whole) return false;
        skipBlanks(text);
        const Part part = takePart(text);
        if (!part.found || part.value >= 60.0 || !text.empty()) return false;
        seconds = part.value;
    }
    magnitude = degrees.value + minutes.value / 60.0 + seconds / 3600.0;
    return true;
}

// Takes a hemisphere letter of `axis` off either end of `text`: its sign, 0 when there is
// none, or -2 when the text holds a letter that rules it out (the other axis's, or two).
int takeHemisphere(std::string_view& text, AngleAxis axis) {
    int sign = hemisphereSign(text.front(), axis);
    if (sign != 0) {
        text.remove_prefix(1);
        skipBlanks(text);
        if (text.empty() || hemisphereSign(text.back(), axis) != 0) return -2;
        return sign;
    }
    if (std::string_view("NSEWnsew").find(text.front()) != std::string_view::npos) return -2;
    sign = hemisphereSign(text.back(), axis);
    if (sign != 0) {
        text.remove_suffix(1);
        while (!text.empty() && isBlank(text.back())) text.remove_suffix(1);
        if (text.empty()) return -2;
    }
    return sign;
}

}  // namespace

bool parsePlainDecimal(std::string_view text, double& value) {
    text = trimmed(text);
    if (text.empty()) return false;
    const DecimalParse parse = parseDecimal(text.data(), text.data() + text.size());
    if (!parse.isNumber || parse.end != text.data() + text.size() || !std::isfinite(parse.value)) return false;
    value = parse.value;
    return true;
}

bool parseAngle(std::string_view text, AngleAxis axis, Angle& angle) {
    // The common case first: a plain decimal and nothing else.
    text = trimmed(text);
    if (text.empty()) return false;
    const DecimalParse plain = parseDecimal(text.data(), text.data() + text.size());
    if (plain.isNumber && plain.end == text.data() + text.size()) {
        if (!std::isfinite(plain.value)) return false;
        angle = Angle{plain.value, false};
        return true;
    }

    int sign = takeHemisphere(text, axis);
    if (sign == -2) return false;
    const bool lettered = sign != 0;
    if (!lettered) {
        sign = 1;
        if (text.front() == '-' || text.front() == '+') {
            if (text.front() == '-') sign = -1;
            text.remove_prefix(1);
        }
    } else if (text.front() == '-' || text.front() == '+') {
        return false;
    }
    if (text.empty() || (!isDigit(text.front()) && text.front() != '.')) return false;

    double magnitude = 0;
    const DecimalParse decimal = parseDecimal(text.data(), text.data() + text.size());
    if (decimal.isNumber && decimal.end == text.data() + text.size()) {
        magnitude = decimal.value;
    } else if (!parseSexagesimal(text, magnitude) && !(lettered && parseBlankSeparated(text, magnitude))) {
        return false;
    }
    if (!std::isfinite(magnitude)) return false;
    angle = Angle{sign < 0 ? -magnitude : magnitude, lettered};
    return true;
}

}  // namespace geoidbatch
