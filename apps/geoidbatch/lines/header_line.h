#pragma once
// Header lines of position lists: telling a header from a first line of data, and finding
// columns by name.

#include <cstddef>
#include <cstdint>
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

/// Whether two entries of `columns` name the same column: the same number, or names equal
/// ignoring ASCII case.
bool namesAColumnTwice(const std::vector<ColumnChoice>& columns);

/// Whether `line`, the first that is not a comment, is a header: true when the field at
/// index `latitude` or at index `longitude` (counted from 0) holds text that is no angle
/// (read as radians when `radians`). A line with too few fields is no header but a line of
/// data with fields missing.
bool looksLikeHeader(std::string_view line, Delimiter delimiter, std::size_t latitude, std::size_t longitude,
                     bool radians);

/// The names of a header line, as messages list them: "name, lat, lon".
std::string listedNames(const std::vector<std::string>& names);

/// The index (from 0) of `column` among `names` (a header line's fieldTexts): its number
/// less one, or the first name equal to it ignoring ASCII case. Returns names.size() when
/// a name is not there; a number is returned whatever the count of names.
std::size_t columnIndex(const ColumnChoice& column, const std::vector<std::string>& names);

/// What the height column of a file holds, which decides the header names that may
/// stand for it.
enum class HeightColumn : std::uint8_t {
    none,         ///< no height is read
    ellipsoidal,  ///< h, as GNSS gives it
    orthometric,  ///< H, above the geoid
};

/// The index of a column that a header does not have.
inline constexpr std::size_t NO_COLUMN = static_cast<std::size_t>(-1);

/// The columns that a header's usual names give (indices from 0), or why they give none.
struct NamedColumns {
    std::size_t latitude = NO_COLUMN;
    std::size_t longitude = NO_COLUMN;
    std::size_t height = NO_COLUMN;  ///< NO_COLUMN when `height` is none
    std::size_t name = NO_COLUMN;    ///< the name of each position, for people; NO_COLUMN when none
    std::string error;               ///< set when a needed column is missing or named twice
    bool heightNamedTwice = false;   ///< `error` says that two columns may be the height
};

/// The columns of a header line's field texts `names`, by what their names say
/// (lines/column_names.h): a latitude, a longitude and, unless `height` is none, a height
/// of that kind or of no stated kind. x and y (and POINT_X, POINT_Y) count only failing
/// the other names. Name: the first of name, id, station, label, site and point. Two
/// fields that may both be the latitude, the longitude or the height are an error, the
/// choice being the user's; so is a header whose only height is of the other kind. The
/// error's hint names the columns that were found, never a field number it did not find.
NamedColumns columnsByName(const std::vector<std::string>& names, HeightColumn height);

/// The index of the name column among `names`, as columnsByName finds it.
std::size_t nameColumn(const std::vector<std::string>& names);

}  // namespace geoidbatch
