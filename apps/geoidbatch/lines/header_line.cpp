/*
 * Tells a header line from a line of data, reads the -c column list, and finds the latitude,
 * longitude, height and name columns by header name. columnsByName reads every name through
 * readColumnName, then calls findRole once per role, strong names before weak ones, and builds a
 * single error: a duplicate wins over a missing column, and the missing-column message carries a
 * -c hint from columnHint naming the columns that were found. parseColumnList, namesAColumnTwice
 * and columnIndex handle -c choices, which give a column as a number counted from 1 or as a name
 * matched ignoring ASCII case.
 */
#include "lines/header_line.h"

#include <algorithm>
#include <charconv>

#include "lines/angle_text.h"
#include "lines/column_names.h"

namespace geoidbatch {

namespace {

char lowerAscii(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

bool equalIgnoringCase(std::string_view a, std::string_view b) {
    return a.size() == b.size() &&
           std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) { return lowerAscii(x) == lowerAscii(y); });
}

// The field goes through decimalPointText for the delimiter, then is tried as a plain decimal for
// radians or as a degree notation for the axis; only whether it reads matters, and the value is
// dropped.
bool isAngle(std::string_view text, Delimiter delimiter, AngleAxis axis, bool radians) {
    std::string scratch;
    text = decimalPointText(text, delimiter, scratch);
    double value = 0;
    Angle angle;
    return radians ? parsePlainDecimal(text, value) : parseAngle(text, axis, angle);
}

// The column of one role whose name fits `fits`: the one with a strong name, failing
// that the one with a weak name; NO_COLUMN when none has. Two of one strength are an
// error: the choice is the user's.
template <typename Fits>
std::size_t findRole(const std::vector<std::string>& names, const std::vector<ColumnName>& read, const char* role,
                     Fits fits, std::string& error) {
    // Strong names are tried first and weak ones only when no strong name matched: in "y, lat,
    // lon" the latitude is "lat" (index 1) and "y" is never looked at.
    for (const bool weak : {false, true}) {
        std::vector<std::size_t> found;
        for (std::size_t k = 0; k < read.size(); ++k) {
            if (read[k].weak == weak && fits(read[k])) found.push_back(k);
        }
        // Only the first error is kept, so a latitude duplicate is reported rather than a later
        // longitude one; two of one strength give NO_COLUMN even when the other strength has
        // exactly one.
        if (found.size() > 1 && error.empty()) {
            error = "the header has two columns for the " + std::string(role) + ", \"" + names[found[0]] + "\" and \"" +
                    names[found[1]] + "\"";
        }
        if (!found.empty()) return found.size() == 1 ? found[0] : NO_COLUMN;
    }
    return NO_COLUMN;
}

// A name as -c takes it in a hint, or empty when it cannot be: -c splits at commas.
std::string nameForHint(const std::string& name) {
    // Empty names and names holding commas or quote marks give way to the role's placeholder,
    // since -c could not take them back from the hint.
    if (name.empty() || name.find_first_of(",'\"") != std::string::npos) return {};
    return name;
}

// "-c lat,lon,HEIGHT": the columns found by name, in the order -c takes them, and the
// role of each one not found in its place. Quoted for a shell where a name needs it.
std::string columnHint(const std::vector<std::string>& names, const NamedColumns& columns, bool withHeight) {
    const std::size_t found[] = {columns.latitude, columns.longitude, columns.height};
    const char* const roles[] = {"LAT", "LON", "HEIGHT"};
    std::string list;
    for (std::size_t k = 0; k < (withHeight ? 3u : 2u); ++k) {
        std::string name = found[k] < names.size() ? nameForHint(names[found[k]]) : std::string();
        if (name.empty()) name = roles[k];
        list += (k > 0 ? "," : "") + name;
    }
    // A list of letters, digits, '_', '-', '.' and ',' goes unquoted; anything else, such as a
    // blank, is wrapped in single quotes, which nameForHint keeps out of names: "-c 'Lat
    // Deg,LON'".
    const bool plain = std::all_of(list.begin(), list.end(), [](char c) {
        return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == '-' ||
               c == '.' || c == ',';
    });
    return "-c " + (plain ? list : "'" + list + "'");
}

// Why the header's height column is not taken: it holds the other kind of height.
std::string otherKindOfHeight(const std::string& name, HeightColumn wanted) {
    if (wanted == HeightColumn::ellipsoidal) {
        return "the header's height column \"" + name +
               "\" holds an orthometric height (H), and --to-orthometric converts an ellipsoidal one (h); give "
               "--to-ellipsoidal to convert H, or choose the column with -c if it holds h";
    }
    return "the header's height column \"" + name +
           "\" holds an ellipsoidal height (h), and --to-ellipsoidal converts an orthometric one (H); give "
           "--to-orthometric to convert h, or choose the column with -c if it holds H";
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
        // The last entry ends at the text's end, where find gives npos; a trailing comma or an
        // empty text leaves an empty entry and so an error.
        const std::size_t comma = std::min(text.find(',', start), text.size());
        const std::string_view entry = text.substr(start, comma - start);
        if (entry.empty()) {
            error = "an empty column in \"" + std::string(text) + "\"";
            return false;
        }
        ColumnChoice column;
        // An entry that is not wholly a decimal number, such as "2a", "-1" or one too large for
        // size_t, is kept as a name; only a number that reads as 0 is refused.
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
    // One field that is no angle is enough: with "lat" in the latitude field and "40.5" in the
    // longitude field, the line is a header.
    return !isAngle(names[latitude], delimiter, AngleAxis::latitude, radians) ||
           !isAngle(names[longitude], delimiter, AngleAxis::longitude, radians);
}

bool namesAColumnTwice(const std::vector<ColumnChoice>& columns) {
    for (std::size_t a = 0; a < columns.size(); ++a) {
        for (std::size_t b = a + 1; b < columns.size(); ++b) {
            // A number is compared only with numbers and a name only with names, so -c 1,lat is
            // not counted as twice even when the first column is named lat.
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
    std::vector<ColumnName> read;
    read.reserve(names.size());
    for (const std::string& name : names) read.push_back(readColumnName(name));
    const auto roleIs = [](ColumnRole role) { return [role](const ColumnName& name) { return name.role == role; }; };
    std::string& error = columns.error;
    // `missing` keeps only the first role not found, in the order latitude, longitude, height.
    std::string missing;
    columns.latitude = findRole(names, read, "latitude", roleIs(ColumnRole::latitude), error);
    if (columns.latitude == NO_COLUMN)
        missing = "latitude (" + namesOfRole(ColumnRole::latitude, HeightKind::any) + ")";
    columns.longitude = findRole(names, read, "longitude", roleIs(ColumnRole::longitude), error);
    if (columns.longitude == NO_COLUMN && missing.empty())
        missing = "longitude (" + namesOfRole(ColumnRole::longitude, HeightKind::any) + ")";
    if (height != HeightColumn::none) {
        // A height of the other kind is no input: H is what --to-orthometric writes, and
        // taking it for h would take N away twice.
        const HeightKind wanted =
            height == HeightColumn::ellipsoidal ? HeightKind::ellipsoidal : HeightKind::orthometric;
        // Whether `error` was already set before the height search tells a height duplicate from
        // an earlier latitude or longitude one.
        const bool errorBefore = !error.empty();
        columns.height = findRole(
            names, read, "height",
            [wanted](const ColumnName& name) {
                return name.role == ColumnRole::height && (name.kind == HeightKind::any || name.kind == wanted);
            },
            error);
        columns.heightNamedTwice = !errorBefore && !error.empty();
        // The other kind is looked for only when nothing else is missing or named twice, and with
        // its own error string, so two columns of the other kind give NO_COLUMN and fall through
        // to the missing-height message.
        if (columns.height == NO_COLUMN && missing.empty() && error.empty()) {
            std::string twice;
            const std::size_t other = findRole(
                names, read, "height",
                [wanted](const ColumnName& name) {
                    return name.role == ColumnRole::height && name.kind != HeightKind::any && name.kind != wanted;
                },
                twice);
            if (other != NO_COLUMN) {
                error = otherKindOfHeight(names[other], height);
                // Returns before "; choose with -c" is appended, since this message already says
                // which options to give.
                return columns;
            }
            missing = "height (" + namesOfRole(ColumnRole::height, wanted) + ")";
        }
    }
    // A duplicate outranks a missing column: with two latitude columns and no longitude, only the
    // duplicate is reported.
    if (!error.empty()) {
        error += "; choose with -c";
    } else if (!missing.empty()) {
        error = "no column of the header (" + listedNames(names) + ") is named as the " + missing +
                "; give the columns with " + columnHint(names, columns, height != HeightColumn::none) +
                ", by header name or field number";
    }
    return columns;
}

std::size_t nameColumn(const std::vector<std::string>& names) {
    // Candidates are tried in this order before the columns are, so "id, name" gives the "name"
    // column, index 1; only whole names match.
    for (const std::string_view candidate : {"name", "id", "station", "label", "site", "point"}) {
        for (std::size_t k = 0; k < names.size(); ++k) {
            if (equalIgnoringCase(names[k], candidate)) return k;
        }
    }
    return NO_COLUMN;
}

}  // namespace geoidbatch
