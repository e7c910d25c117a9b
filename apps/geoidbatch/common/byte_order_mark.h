#pragma once
// The UTF-8 byte-order mark that some editors put at the start of a text file. Readers of
// text skip it there and only there.

#include <string_view>

namespace geoidbatch {

inline constexpr std::string_view BYTE_ORDER_MARK = "\xEF\xBB\xBF";

enum class MarkAtStart {
    present,    ///< the text starts with the mark
    absent,     ///< it does not
    undecided,  ///< the text is shorter than the mark and could be its start
};

/// Whether `start`, the first bytes of a text, begins with the byte-order mark.
inline MarkAtStart byteOrderMarkAt(std::string_view start) {
    if (start.size() >= BYTE_ORDER_MARK.size()) {
        return start.substr(0, BYTE_ORDER_MARK.size()) == BYTE_ORDER_MARK ? MarkAtStart::present : MarkAtStart::absent;
    }
    return BYTE_ORDER_MARK.substr(0, start.size()) == start ? MarkAtStart::undecided : MarkAtStart::absent;
}

}  // namespace geoidbatch
