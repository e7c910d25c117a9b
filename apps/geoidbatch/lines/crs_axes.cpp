/*
 * Finds the easting and northing columns of a header for a projected CRS, and spots headers that
 * name eastings and northings when no CRS is given. columnsByAxisName first lets columnsByName
 * find the height and name columns, then matches the axis names with findAxis and sameName,
 * falling back on x and y names whose roles the CRS's axis order decides. eastingsWithoutCrs uses
 * the same two name lists, checking either the header or the names chosen with -c.
 */
#include "lines/crs_axes.h"

#include <array>
#include <string_view>

namespace geoidbatch {

namespace {

// Each name must match a whole field, ignoring ASCII case, so "Easting" matches and "easting_m"
// does not.
constexpr std::array<std::string_view, 3> EAST_NAMES = {"easting", "east", "e"};
constexpr std::array<std::string_view, 3> NORTH_NAMES = {"northing", "north", "n"};

bool sameName(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t k = 0; k < a.size(); ++k) {
        const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
        if (lower(a[k]) != lower(b[k])) return false;
    }
    return true;
}

template <std::size_t N>
bool isOneOf(std::string_view name, const std::array<std::string_view, N>& candidates) {
    for (const std::string_view candidate : candidates) {
        if (sameName(name, candidate)) return true;
    }
    return false;
}

// The one field named as one of `candidates`; NO_COLUMN when none is, and `twice` set when
// more than one is.
template <std::size_t N>
std::size_t findAxis(const std::vector<std::string>& names, const std::array<std::string_view, N>& candidates,
                     std::string& twice) {
    std::size_t found = NO_COLUMN;
    for (std::size_t k = 0; k < names.size(); ++k) {
        if (!isOneOf(names[k], candidates)) continue;
        // Only the first two matches are named, in header order, and only while `twice` is empty;
        // `found` stays the first match either way.
        if (found != NO_COLUMN && twice.empty()) twice = "\"" + names[found] + "\" and \"" + names[k] + "\"";
        if (found == NO_COLUMN) found = k;
    }
    return found;
}

}  // namespace

NamedColumns columnsByAxisName(const std::vector<std::string>& names, HeightColumn height, const CrsAxes& axes) {
    // The height and the name are found as they are for degrees; only their messages are kept.
    const NamedColumns usual = columnsByName(names, height);
    NamedColumns columns;
    columns.name = usual.name;
    columns.height = usual.height;
    std::string twice;
    // The easting is sought first, so a header with two eastings reports that, never looks at the
    // northings, and returns with no latitude column.
    columns.longitude = findAxis(names, EAST_NAMES, twice);
    if (!twice.empty()) {
        columns.error = "the header has two columns for the easting, " + twice + "; choose with -c";
        return columns;
    }
    columns.latitude = findAxis(names, NORTH_NAMES, twice);
    if (!twice.empty()) {
        columns.error = "the header has two columns for the northing, " + twice + "; choose with -c";
        return columns;
    }
    // The x and y names count only when neither an easting nor a northing name is there; a header
    // with just one of the two goes on to the missing-column message.
    if (columns.longitude == NO_COLUMN && columns.latitude == NO_COLUMN) {
        // POINT_X and POINT_Y are what ArcGIS writes, in the layer's own CRS.
        const std::size_t first = findAxis(names, std::array<std::string_view, 2>{"x", "point_x"}, twice);
        const std::size_t second = findAxis(names, std::array<std::string_view, 2>{"y", "point_y"}, twice);
        // With northFirst, x is the north axis: for a Gauss-Krüger header "x, y", x (index 0)
        // takes the latitude role and y (index 1) the longitude role; otherwise x is the east
        // axis.
        columns.latitude = axes.northFirst ? first : second;
        columns.longitude = axes.northFirst ? second : first;
    }
    const std::string choose = "; give the columns with -c in the CRS's axis order, as -c 2,3" +
                               std::string(height != HeightColumn::none ? ",4" : "");
    if (columns.longitude == NO_COLUMN || columns.latitude == NO_COLUMN) {
        columns.error = "no column of the header (" + listedNames(names) + ") is named as the " +
                        (columns.longitude == NO_COLUMN ? "easting (easting, east, e, or x or POINT_X)"
                                                        : "northing (northing, north, n, or y or POINT_Y)") +
                        choose;
    } else if (height != HeightColumn::none && columns.height == NO_COLUMN) {
        // columnsByName states why the height is named twice; a missing one is said here,
        // with the hint for a CRS's axes.
        columns.error = usual.heightNamedTwice
                            ? usual.error
                            : "no column of the header (" + listedNames(names) + ") is named as the height" + choose;
    }
    // The height is checked only once both axes are found, so a header missing an axis and its
    // height gets the axis message alone.
    return columns;
}

std::string eastingsWithoutCrs(const std::vector<std::string>& names, const std::vector<ColumnChoice>& columns) {
    std::string east;
    std::string north;
    // Without -c the header must name both an easting and a northing, the first of each in header
    // order; a lone "e" column is not enough.
    if (columns.empty()) {
        for (const std::string& name : names) {
            if (east.empty() && isOneOf(name, EAST_NAMES)) east = name;
            if (north.empty() && isOneOf(name, NORTH_NAMES)) north = name;
        }
        if (east.empty() || north.empty()) return {};
    } else {
        // With -c, columns chosen by number are skipped and one chosen name from either list is
        // enough; a later match replaces an earlier one.
        for (const ColumnChoice& column : columns) {
            if (column.number != 0) continue;
            if (isOneOf(column.name, EAST_NAMES)) east = column.name;
            if (isOneOf(column.name, NORTH_NAMES)) north = column.name;
        }
        if (east.empty() && north.empty()) return {};
    }
    const std::string named = east.empty() ? north : north.empty() ? east : east + "\" and \"" + north;
    return "the header names eastings and northings (\"" + named +
           "\"), which are no degrees; give their coordinate system with --crs (EPSG:32632, say)";
}

}  // namespace geoidbatch
