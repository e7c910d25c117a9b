#pragma once
// Counts in messages: "1 line", "2 lines".

#include <cstdint>
#include <string>

namespace geoidbatch {

/// `count` followed by `one` or `many`, whichever fits it.
inline std::string counted(std::uint64_t count, const char* one, const char* many) {
    return std::to_string(count) + " " + (count == 1 ? one : many);
}

}  // namespace geoidbatch
