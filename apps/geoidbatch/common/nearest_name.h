#pragma once
// "Did you mean": the name a mistyped word most likely stands for.

#include <string>
#include <string_view>
#include <vector>

namespace geoidbatch {

/// The name among `names` nearest to `word`: the fewest edits (a character added,
/// dropped or changed, or two neighbours swapped), at most two and at most a third of
/// `word`'s length; the first of equally near names. Empty when none is that near.
std::string nearestName(std::string_view word, const std::vector<std::string>& names);

}  // namespace geoidbatch
