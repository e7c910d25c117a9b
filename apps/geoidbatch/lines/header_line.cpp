#include "lines/header_line.h"

#include <algorithm>
#include <charconv>

#include "lines/angle_text.h"

namespace geoidbatch {

namespace {

char lowerAscii(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

bool equalIgnoringCase(std::string_view a, std::string_view b) {
    return a.size() == b.size() &&
           std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) { return lowerAscii(x) == lowerAscii(y); });
}

bool isAngle(std::string_view text, Delimiter delimiter, AngleAxis axis, bool radians) {
    std::string scratch;
    text = decimalPointText(text, delimiter, scratch);
    double value = 0;
    Angle angle;
    return radians ? parsePlainDecimal(text, value) : parseAngle(text, axis, angle);
}

// The fields of `names` equal to one of `candidates`; false, with the reason in `error`,
// when more than one is.
bool findNamed(const std::vector<std::string>& names, std::initializer_list<std::string_view> candidates,
               std::size_t& index, std::string& error) {
    std::vector<std::size_t> found;
    for (std::size_t k = 0; k < names.size(); ++k) {
        for (const std::string_view candidate : candidates) {
            if (equalIgnoringCase(names[k], candidate)) found.push_back(k);
        }
    }
    if (found.size() > 1) {
        error = "\"" + names[found[0]] + "\" and \"" + names[found[1]] + "\"";
        return false;
    }
    if (found.size() == 1) index = found[0];
    return true;
}

// The column of one role: a field with one of its names, failing that one with its weaker
// name, if it has one (x or y, which projected coordinates use too).
std::size_t findRole(const std::vector<std::string>& names, const char* role,
                     std::initializer_list<std::string_view> strong, std::string_view weak, std::string& error) {
    std::size_t index = NO_COLUMN;
    std::string twice;
    if (findNamed(names, strong, index, twice) && index == NO_COLUMN && !weak.empty()) {
        findNamed(names, {weak}, index, twice);
    }
    if (!twice.empty() && error.empty())
        error = "the header has two columns for the " + std::string(role) + ", " + twice;
    return index;
}

}  // namespace

std::string listedNames(const std::vector<std::string>& names) {
    std::string text;
    for (const std::string& name : names) text += (text.empty() ? "" : ", ") + name;
    return text;
}

bool parseColumnList(std::string_view text, std::vector<ColumnChoice>& columns, std::string& error) {
    columns.clear();
    std::size_t start = 0;
    for (;;) {
        const std::size_t comma = std::min(text.find(',', start), text.size());
        const std::string_view entry = text.substr(start, comma - start);
        if (entry.empty()) {
            error = "an empty column in \"" + std::string(text) + "\"";
            return false;
        }
        ColumnChoice column;
        const auto [end, code] = std::from_chars(entry.data(), entry.data() + entry.size(), column.number);
        if (code != std::errc() || end != entry.data() + entry.size()) {
            column.number = 0;
            column.name = entry;
        } else if (column.number == 0) {
            error = "columns are counted from 1";
            return false;
        }
        columns.push_back(std::move(column));
        if (comma == text.size()) return true;
        start = comma + 1;
    }
}

bool looksLikeHeader(std::string_view line, Delimiter delimiter, std::size_t latitude, std::size_t longitude,
                     bool radians) {
    const std::vector<std::string> names = fieldTexts(line, delimiter);
    if (latitude >= names.size() || longitude >= names.size()) return false;
    return !isAngle(names[latitude], delimiter, AngleAxis::latitude, radians) ||
           !isAngle(names[longitude], delimiter, AngleAxis::longitude, radians);
}

bool namesAColumnTwice(const std::vector<ColumnChoice>& columns) {
    for (std::size_t a = 0; a < columns.size(); ++a) {
        for (std::size_t b = a + 1; b < columns.size(); ++b) {
            if (columns[a].number != 0
                    ? columns[a].number == columns[b].number
                    : columns[b].number == 0 && equalIgnoringCase(columns[a].name, columns[b].name)) {
                return true;
            }
        }
    }
    return false;
}

std::size_t columnIndex(const ColumnChoice& column, const std::vector<std::string>& names) {
    if (column.number != 0) return column.number - 1;
    for (std::size_t k = 0; k < names.size(); ++k) {
        if (equalIgnoringCase(names[k], column.name)) return k;
    }
    return names.size();
}

NamedColumns columnsByName(const std::vector<std::string>& names, HeightColumn height) {
    NamedColumns columns;
    columns.name = nameColumn(names);
    std::string missing;
    columns.latitude = findRole(names, "latitude", {"lat", "latitude", "phi"}, "y", columns.error);
    if (columns.latitude == NO_COLUMN) missing = "latitude (lat, latitude, phi or y)";
    columns.longitude = findRole(names, "longitude", {"lon", "long", "lng", "longitude", "lambda"}, "x", columns.error);
    if (columns.longitude == NO_COLUMN && missing.empty())
        missing = "longitude (lon, long, lng, longitude, lambda or x)";
    if (height != HeightColumn::none) {
        // A height of the other kind is no input: ellipsoidal_height is what --to-ellipsoidal
        // writes. The kind's own name may carry a unit, as this program writes it.
        const std::string kind = height == HeightColumn::ellipsoidal ? "ellipsoidal_height" : "orthometric_height";
        const std::string inMetres = kind + "_m";
        const std::string inFeet = kind + "_ft";
        const std::string inUsFeet = kind + "_ftUS";
        columns.height =
            findRole(names, "height", {"h", "height", kind, inMetres, inFeet, inUsFeet, "elevation", "alt", "altitude"},
                     "", columns.error);
        if (columns.height == NO_COLUMN && missing.empty()) {
            missing = "height (h, height, " + kind + ", elevation, alt or altitude)";
        }
    }
    if (!columns.error.empty()) {
        columns.error += "; choose with -c";
    } else if (!missing.empty()) {
        columns.error = "no column of the header (" + listedNames(names) + ") is named as the " + missing +
                        "; give the columns with -c, as -c 2,3" + (height != HeightColumn::none ? ",4" : "");
    }
    return columns;
}

std::optional<HeightUnit> unitInName(std::string_view name) {
    for (const HeightUnit unit : {HeightUnit::metre, HeightUnit::foot, HeightUnit::usSurveyFoot}) {
        std::string suffix = "_";
        suffix += heightUnitName(unit);
        if (name.size() > suffix.size() && equalIgnoringCase(name.substr(name.size() - suffix.size()), suffix)) {
            return unit;
        }
    }
    return std::nullopt;
}

std::size_t nameColumn(const std::vector<std::string>& names) {
    for (const std::string_view candidate : {"name", "id", "station", "label", "site", "point"}) {
        for (std::size_t k = 0; k < names.size(); ++k) {
            if (equalIgnoringCase(names[k], candidate)) return k;
        }
    }
    return NO_COLUMN;
}

}  // namespace geoidbatch
