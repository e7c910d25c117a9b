#pragma once
// A slow, plain reading of "input.usr", for checking the real reader against: the bytes up
// to the first 0x1A, a byte-order mark skipped at the start, white space skipped, each
// number matched by the grammar and converted by strtod.

#include <cctype>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

// The longest run that fits the number grammar, or an empty string.
inline std::string matchNumber(const std::string& in, std::size_t& at) {
    std::size_t p = at;
    if (p < in.size() && (in[p] == '+' || in[p] == '-')) ++p;
    std::size_t digits = 0;
    while (p < in.size() && std::isdigit(static_cast<unsigned char>(in[p]))) ++p, ++digits;
    if (p < in.size() && in[p] == '.') {
        ++p;
        while (p < in.size() && std::isdigit(static_cast<unsigned char>(in[p]))) ++p, ++digits;
    }
    if (digits == 0) return "";
    if (p < in.size() && (in[p] == 'e' || in[p] == 'E')) {
        std::size_t q = p + 1;
        if (q < in.size() && (in[q] == '+' || in[q] == '-')) ++q;
        if (q < in.size() && std::isdigit(static_cast<unsigned char>(in[q]))) {
            while (q < in.size() && std::isdigit(static_cast<unsigned char>(in[q]))) ++q;
            p = q;
        }
    }
    std::string token = in.substr(at, p - at);
    at = p;
    return token;
}

struct PlainReading {
    std::vector<double> numbers;
    bool endedAtEnd = true;  // false when something that is not a number stopped it
};

inline PlainReading readPlainly(const std::string& bytes) {
    const std::string text = bytes.substr(0, bytes.find('\x1A'));
    PlainReading reading;
    std::size_t at = text.compare(0, 3, "\xEF\xBB\xBF") == 0 ? 3 : 0;
    for (;;) {
        while (at < text.size() && text[at] != '\0' && std::strchr(" \t\n\v\f\r", text[at]) != nullptr) ++at;
        if (at == text.size()) return reading;
        const std::string token = matchNumber(text, at);
        if (token.empty()) {
            reading.endedAtEnd = false;
            return reading;
        }
        reading.numbers.push_back(std::strtod(token.c_str(), nullptr));
    }
}
