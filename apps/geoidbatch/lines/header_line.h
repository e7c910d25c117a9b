#pragma once
// Header lines of position lists: telling a header from a first line of data, and finding
// columns by name.

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "lines/line_fields.h"

namespace geoidbatch {

/// A column as the command line names it: a field number counted from 1, or a name from
/// the header line (when `number` is 0).
struct ColumnChoice {
    std::size_t number = 0;
    std::string name;
};

/// Reads a list such as "2,3", "lat,lon,h" or "1,lon" into `columns`; false with a reason
/// in `error` when an entry is empty or the number 0.
bool parseColumnList(std::string_view text, std::vector<ColumnChoice>& columns, std::string& error);

/// Whether `line`, the first that is not a comment, is a header: true when the field at
/// index `latitude` or at index `longitude` (counted from 0) holds text that is no angle
/// (read as radians when `radians`). A line with too few fields is no header but a line of
/// data with fields missing.
bool looksLikeHeader(std::string_view line, Delimiter delimiter, std::size_t latitude, std::size_t longitude,
                     bool radians);

/// The index (from 0) of `column` among `names` (a header line's fieldTexts): its number
/// less one, or the first name equal to it ignoring ASCII case. Returns names.size() when a name is not there; a number
/// is returned whatever the count of names.
std::size_t columnIndex(const ColumnChoice& column, const std::vector<std::string>& names);

}  // namespace geoidbatch
