// The fixed-point writer on arbitrary doubles against the slow formatter built on the
// exact decimal expansion: the same text for every bit pattern.

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "exact_fixed.h"
#include "text/fixed_point.h"

using namespace geoidbatch;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    for (std::size_t at = 0; at + sizeof(double) <= size; at += sizeof(double)) {
        double value;
        std::memcpy(&value, data + at, sizeof value);
        char text[FIXED_TEXT_CAPACITY];
        const std::string fast(text, formatFixed3(value, text));
        if (fast != exactFixed3(value)) std::abort();
        if (std::string(text, formatFixed3Exact(value, text)) != fast) std::abort();
    }
    return 0;
}
