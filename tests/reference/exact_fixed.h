#pragma once
// A slow, plain statement of how "output.usr" writes a value, for checking the real writer
// against: the exact decimal expansion that glibc prints, rounded to 17 significant digits
// half up, then at the third decimal half away from zero.

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

// "%8.3f" by the two-step rounding, from the exact digits that glibc prints.
inline std::string exactFixed3(double v) {
    if (std::isnan(v)) return "     nan";
    if (std::isinf(v)) return v < 0 ? "    -inf" : "     inf";
    const bool negative = v < 0;
    std::string digits(1, '0');  // a leading zero takes a carry out of the top
    int exponent = 0;
    if (v != 0) {
        std::vector<char> text(1000);
        std::snprintf(text.data(), text.size(), "%.780e", std::fabs(v));
        const char* e = std::strchr(text.data(), 'e');
        exponent = std::atoi(e + 1);
        std::string all = std::string(1, text[0]) + std::string(static_cast<const char*>(text.data() + 2), e);
        std::string sig = all.substr(0, 17);
        if (all[17] >= '5') {
            int k = 16;
            while (k >= 0 && sig[k] == '9') sig[k--] = '0';
            if (k < 0) {
                sig = "1" + sig.substr(0, 16);
                ++exponent;
            } else {
                ++sig[k];
            }
        }
        digits = "0";
        // digits of weights max(exponent,0) .. -4
        for (int w = std::max(exponent, 0); w >= -4; --w) {
            const int idx = exponent - w;
            digits += (idx >= 0 && idx < 17) ? sig[idx] : '0';
        }
    } else {
        digits = "000000";
    }
    const char last = digits.back();
    digits.pop_back();
    if (last >= '5') {
        int k = static_cast<int>(digits.size()) - 1;
        while (digits[k] == '9') digits[k--] = '0';
        ++digits[k];
    }
    std::string integer = digits.substr(0, digits.size() - 3);
    while (integer.size() > 1 && integer[0] == '0') integer.erase(0, 1);
    std::string out = (negative ? "-" : "") + integer + "." + digits.substr(digits.size() - 3);
    while (out.size() < 8) out = " " + out;
    return out;
}
