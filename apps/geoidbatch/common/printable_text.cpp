#include "common/printable_text.h"

namespace geoidbatch {

namespace {

bool isContinuation(unsigned char byte) { return (byte & 0xC0) == 0x80; }

void appendEscaped(std::string& out, unsigned char byte) {
    constexpr char DIGITS[] = "0123456789abcdef";
    switch (byte) {
    case '\n': out += "\\n"; return;
    case '\r': out += "\\r"; return;
    case '\t': out += "\\t"; return;
    default:
        out += "\\x";
        out += DIGITS[byte >> 4];
        out += DIGITS[byte & 15];
    }
}

// Whether the well-formed character `character` is a control: C0, DEL, or C1
// (U+0080..U+009F), which many terminals also take as the start of a sequence.
bool isControl(std::string_view character) {
    const auto first = static_cast<unsigned char>(character[0]);
    if (character.size() == 1) return first < 0x20 || first == 0x7F;
    return character.size() == 2 && first == 0xC2 && static_cast<unsigned char>(character[1]) < 0xA0;
}

}  // namespace

std::size_t utf8SequenceLength(std::string_view text) {
    if (text.empty()) return 0;
    const auto at = [&text](std::size_t k) { return static_cast<unsigned char>(text[k]); };
    const unsigned char first = at(0);
    if (first < 0x80) return 1;
    // The first byte gives the length, and the range of the second byte that rules out
    // overlong forms, surrogates and code points beyond U+10FFFF.
    std::size_t length = 0;
    unsigned char low = 0x80;
    unsigned char high = 0xBF;
    if (first >= 0xC2 && first <= 0xDF) {
        length = 2;
    } else if (first >= 0xE0 && first <= 0xEF) {
        length = 3;
        if (first == 0xE0) low = 0xA0;
        if (first == 0xED) high = 0x9F;
    } else if (first >= 0xF0 && first <= 0xF4) {
        length = 4;
        if (first == 0xF0) low = 0x90;
        if (first == 0xF4) high = 0x8F;
    } else {
        return 0;
    }
    if (text.size() < length || at(1) < low || at(1) > high) return 0;
    for (std::size_t k = 2; k < length; ++k) {
        if (!isContinuation(at(k))) return 0;
    }
    return length;
}

std::string printableText(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t k = 0; k < text.size();) {
        const std::size_t length = utf8SequenceLength(text.substr(k));
        if (length == 0) {
            appendEscaped(out, static_cast<unsigned char>(text[k++]));
            continue;
        }
        const std::string_view character = text.substr(k, length);
        if (isControl(character)) {
            for (const char byte : character) appendEscaped(out, static_cast<unsigned char>(byte));
        } else {
            out.append(character);
        }
        k += length;
    }
    return out;
}

}  // namespace geoidbatch
