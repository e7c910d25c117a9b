#include "common/nearest_name.h"

#include <algorithm>
#include <cstddef>

namespace geoidbatch {

namespace {

constexpr std::size_t MOST_EDITS = 2;

// Edits from `a` to `b`, where swapping two neighbours counts as one edit, as the most
// common slip of the fingers should.
std::size_t editDistance(std::string_view a, std::string_view b) {
    // Three rows of the table: the one before last, the last, and the one being filled.
    std::vector<std::size_t> older(b.size() + 1);
    std::vector<std::size_t> previous(b.size() + 1);
    std::vector<std::size_t> current(b.size() + 1);
    for (std::size_t j = 0; j <= b.size(); ++j) previous[j] = j;
    for (std::size_t i = 1; i <= a.size(); ++i) {
        current[0] = i;
        for (std::size_t j = 1; j <= b.size(); ++j) {
            const std::size_t change = a[i - 1] == b[j - 1] ? 0 : 1;
            current[j] = std::min({previous[j] + 1, current[j - 1] + 1, previous[j - 1] + change});
            if (i > 1 && j > 1 && a[i - 1] == b[j - 2] && a[i - 2] == b[j - 1]) {
                current[j] = std::min(current[j], older[j - 2] + 1);
            }
        }
        older.swap(previous);
        previous.swap(current);
    }
    return previous[b.size()];
}

}  // namespace

std::string nearestName(std::string_view word, const std::vector<std::string>& names) {
    const std::size_t allowed = std::min(MOST_EDITS, word.size() / 3);
    std::string nearest;
    std::size_t fewest = allowed + 1;
    for (const std::string& name : names) {
        const std::size_t edits = editDistance(word, name);
        if (edits < fewest) {
            fewest = edits;
            nearest = name;
        }
    }
    return nearest;
}

}  // namespace geoidbatch
