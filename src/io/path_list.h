#pragma once
// Lists of paths as environment variables hold them, split where the system's PATH is
// split (PATH_LIST_SEPARATOR).

#include <algorithm>
#include <string>
#include <string_view>
#include <vector>

#include "io/platform.h"

namespace geoidbatch {

/// The entries of `list` in their order; empty entries are dropped.
inline std::vector<std::string> pathListEntries(std::string_view list) {
    std::vector<std::string> entries;
    while (!list.empty()) {
        const std::size_t end = std::min(list.find(PATH_LIST_SEPARATOR), list.size());
        if (end > 0) entries.emplace_back(list.substr(0, end));
        list.remove_prefix(end == list.size() ? end : end + 1);
    }
    return entries;
}

}  // namespace geoidbatch
