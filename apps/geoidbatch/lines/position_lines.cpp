#include "lines/position_lines.h"

#include <algorithm>
#include <cmath>

#include "geoidbatch/grid_set.h"

#include "common/counted_text.h"
#include "engine/longitudes.h"
#include "lines/angle_text.h"
#include "lines/column_names.h"
#include "lines/line_blocks.h"

namespace geoidbatch {

namespace {

const char* const COLUMN_ROLES[] = {"latitude", "longitude", "height"};

// What a message shows of a field: its first 60 bytes, cut at a character's start.
std::string shownText(std::string_view text) {
    constexpr std::size_t SHOWN = 60;
    if (text.size() <= SHOWN) return std::string(text);
    std::size_t cut = SHOWN;
    while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) --cut;
    return std::string(text.substr(0, cut)) + "...";
}

bool isBlank(char c) { return c == ' ' || c == '\t'; }

bool isHemisphereLetter(char c) {
    switch (c) {
    case 'N':
    case 'S':
    case 'E':
    case 'W':
    case 'n':
    case 's':
    case 'e':
    case 'w': return true;
    default: return false;
    }
}

AngleAxis axisOf(char letter) {
    return letter == 'N' || letter == 'S' || letter == 'n' || letter == 's' ? AngleAxis::latitude
                                                                            : AngleAxis::longitude;
}

bool isLoneLetter(const Field& word) { return word.raw.size() == 1 && isHemisphereLetter(word.raw[0]); }

// A word that may be a part of an angle written apart by blanks: digits, a point or a
// decimal comma.
bool isAnglePart(const Field& word) {
    return std::all_of(word.raw.begin(), word.raw.end(),
                       [](char c) { return (c >= '0' && c <= '9') || c == '.' || c == ','; });
}

// Whether a blank-separated line holds a hemisphere letter standing alone as a word.
bool holdsLoneLetter(std::string_view line) {
    for (std::size_t k = 0; k < line.size(); ++k) {
        if (isHemisphereLetter(line[k]) && (k == 0 || isBlank(line[k - 1])) &&
            (k + 1 == line.size() || isBlank(line[k + 1]))) {
            return true;
        }
    }
    return false;
}

// The count of words, at most three, that are parts of an angle just before index `at`
// (`step` -1) or just after it (`step` 1).
std::size_t partsBeside(const std::vector<Field>& words, std::size_t at, int step) {
    std::size_t count = 0;
    for (std::size_t k = at; count < 3; ++count) {
        if (step < 0 ? k == 0 : k + 1 == words.size()) break;
        k = step < 0 ? k - 1 : k + 1;
        if (!isAnglePart(words[k])) break;
    }
    return count;
}

// Makes words [first, last] one field.
void join(std::vector<Field>& words, std::size_t first, std::size_t last) {
    if (last == first) return;
    const char* const start = words[first].raw.data();
    const char* const end = words[last].raw.data() + words[last].raw.size();
    words[first].raw = std::string_view(start, static_cast<std::size_t>(end - start));
    words.erase(words.begin() + static_cast<std::ptrdiff_t>(first) + 1,
                words.begin() + static_cast<std::ptrdiff_t>(last) + 1);
}

// The fields of a blank-separated line that holds a lone hemisphere letter: each such
// letter joined with the parts of its angle into one field. Letters follow their parts,
// or, when the first letter has no part before it, precede them. With a second letter
// of the other axis, the parts between the two are one angle's, and the other angle has
// no more parts than that.
void groupSpacedAngles(std::string_view line, std::vector<Field>& words) {
    words.clear();
    FieldCursor cursor(line, Delimiter::whitespace);
    Field word;
    while (cursor.next(word)) words.push_back(word);
    std::size_t a = 0;
    while (a < words.size() && !isLoneLetter(words[a])) ++a;
    if (a == words.size()) return;
    std::size_t b = a + 1;
    while (b < words.size() && !isLoneLetter(words[b])) ++b;
    const bool pair = b < words.size() && axisOf(words[a].raw[0]) != axisOf(words[b].raw[0]);
    if (partsBeside(words, a, -1) > 0) {
        std::size_t parts = 3;
        if (pair) {
            parts = partsBeside(words, b, -1);
            join(words, b - parts, b);
        }
        join(words, a - std::min(parts, partsBeside(words, a, -1)), a);
    } else if (partsBeside(words, a, 1) > 0) {
        const std::size_t parts = partsBeside(words, a, 1);
        if (pair) join(words, b, b + std::min(parts, partsBeside(words, b, 1)));
        join(words, a, a + parts);
    }
}

// The fields of a line held in a list.
class FieldList {
public:
    explicit FieldList(const std::vector<Field>& fields) : fields_(fields) {}
    bool next(Field& field) {
        if (next_ == fields_.size()) return false;
        field = fields_[next_++];
        return true;
    }

private:
    const std::vector<Field>& fields_;
    std::size_t next_ = 0;
};

enum Role : int { LATITUDE, LONGITUDE, HEIGHT, NAME, NO_ROLE };

// The name of a role's field in messages: a CRS's axes have names of their own.
const char* roleName(int role, const LineFormat& format) {
    return role == LATITUDE ? format.northName : role == LONGITUDE ? format.eastName : COLUMN_ROLES[role];
}

Role roleOf(std::size_t index, const LineFormat& format) {
    if (index == format.latitude) return LATITUDE;
    if (index == format.longitude) return LONGITUDE;
    if (format.withHeight && index == format.height) return HEIGHT;
    if (index == format.name) return NAME;
    return NO_ROLE;
}

// Sets the fault of a field whose text is no number, or a latitude beyond the pole;
// returns false.
bool fault(PositionLine& result, LineFault kind, Role role, const LineFormat& format, std::string_view text) {
    result.fault = kind;
    result.faultField = roleName(role, format);
    result.faultText = text;
    return false;
}

// Reads the number of a field: an angle, radians or a height.
bool readNumber(Role role, std::string_view text, const LineFormat& format, Angle& angle) {
    if (role == HEIGHT || format.radians || format.crsUnits) return parsePlainDecimal(text, angle.degrees);
    return parseAngle(text, role == LATITUDE ? AngleAxis::latitude : AngleAxis::longitude, angle);
}

// Reads a latitude, longitude or height field into `result`; false, with the fault set,
// when it holds none. A longitude without a letter takes the sign convention.
inline bool readField(Role role, std::string_view text, const LineFormat& format, LineScratch& scratch,
                      PositionLine& result) {
    Angle angle;
    // A decimal comma is looked for only where a number failed: no number holds a comma.
    if (!readNumber(role, text, format, angle)) {
        if (!readNumber(role, decimalPointText(text, format.delimiter, scratch.decimal), format, angle))
            return fault(result, LineFault::notANumber, role, format, text);
        result.decimalComma = true;
    }
    if (role == HEIGHT) {
        result.height = angle.degrees;
        return true;
    }
    if (format.crsUnits) {
        (role == LATITUDE ? result.lat : result.lon) = angle.degrees;
        return true;
    }
    if (format.radians) angle.degrees = degreesFromRadians(angle.degrees);
    if (role == LATITUDE) {
        // The engine's rule, asked before the query, so that the line is named as a fault;
        // an angle read is always finite.
        if (!format.radians && isBeyondPole(angle.degrees))
            return fault(result, LineFault::beyondRange, role, format, text);
        result.lat = angle.degrees;
    } else {
        result.lon = format.westPositive && !angle.lettered ? -angle.degrees : angle.degrees;
    }
    return true;
}

// Whether reading a line's fields looks out for a hemisphere letter standing alone,
// which calls for the line to be read again with its angles joined; and whether it saw one.
enum class LetterWatch : std::uint8_t { watching, notWatching };
enum class Letters : std::uint8_t { seen, notSeen };

// Reads the fields of a line; a lone hemisphere letter among them, watched for, stops
// the reading at once.
template <typename Cursor>
PositionLine readFields(Cursor& cursor, const LineFormat& format, LetterWatch watch, LineScratch& scratch,
                        Letters& letters) {
    PositionLine result;
    std::size_t last = std::max(format.latitude, format.longitude);
    if (format.withHeight) last = std::max(last, format.height);
    if (format.name != NO_COLUMN) last = std::max(last, format.name);
    Field field;
    int found = 0;
    std::size_t index = 0;
    for (; index <= last && cursor.next(field); ++index) {
        if (watch == LetterWatch::watching && isLoneLetter(field)) {
            letters = Letters::seen;
            return result;
        }
        const Role role = roleOf(index, format);
        if (role == NO_ROLE) continue;
        if (role == NAME) {
            result.name = fieldText(field, scratch.name);
            continue;
        }
        ++found;
        if (field.unterminated) {
            result.fault = LineFault::openQuote;
            result.faultField = roleName(role, format);
            return result;
        }
        if (!readField(role, fieldText(field, scratch.quoted), format, scratch, result)) return result;
    }
    if (found < (format.withHeight ? 3 : 2)) {
        result.fault = LineFault::missingField;
        result.fieldCount = index;
        // The first role, in their order, whose field the line lacks.
        result.faultField = format.latitude >= index    ? roleName(LATITUDE, format)
                            : format.longitude >= index ? roleName(LONGITUDE, format)
                                                        : COLUMN_ROLES[HEIGHT];
    }
    return result;
}

// A height column whose name states a unit other than the one asked for is refused: the
// user would otherwise get metres taken from feet. So is one whose name holds what may
// be a unit but none we read, unless the user says the unit: it is never taken as metres
// by default.
void checkHeightUnit(const std::vector<std::string>& names, const LineOptions& options, SettledFormat& settled) {
    const LineFormat& format = settled.format;
    if (!format.withHeight || format.height >= names.size()) return;
    const std::string& name = names[format.height];
    const HeightUnitInName stated = heightUnitInName(name);
    const std::string asked(heightUnitName(options.heightUnit));
    if (stated.state == HeightUnitInName::unreadable && !options.heightUnitGiven) {
        settled.error = "the height column \"" + name +
                        "\" names no unit this program reads; give --height-unit m, ft or ftUS for the unit it is in";
    } else if (stated.state == HeightUnitInName::read && stated.unit != options.heightUnit) {
        const std::string unit(heightUnitName(stated.unit));
        settled.error =
            "the height column \"" + name + "\" is in " + unit + ", not in " + asked + "; give --height-unit " + unit;
    }
}

// An angle column whose name says degrees while --radians is given, or radians without
// it, is refused: the values would be read in the wrong unit, and many radians are
// plausible degrees.
void checkAngleUnits(const std::vector<std::string>& names, const LineOptions& options, SettledFormat& settled) {
    const LineFormat& format = settled.format;
    for (const std::size_t index : {format.latitude, format.longitude}) {
        if (index >= names.size() || !settled.error.empty()) continue;
        const ColumnName read = readColumnName(names[index]);
        if (read.angleUnit == AngleUnitInName::radians && !options.radians) {
            settled.error = "the column \"" + names[index] + "\" is in radians; give --radians";
        } else if (read.angleUnit == AngleUnitInName::degrees && options.radians) {
            settled.error = "the column \"" + names[index] + "\" is in degrees; leave out --radians";
        }
    }
}

// The columns of a file whose header was found: by name from the command line, or by
// the header's usual names; `error` set when they are not there or one is named twice.
void columnsFromHeader(std::string_view line, const LineOptions& options, SettledFormat& settled) {
    LineFormat& format = settled.format;
    const std::vector<std::string> names = fieldTexts(line, format.delimiter);
    if (options.names) format.name = nameColumn(names);
    if (options.columns.empty()) {
        const NamedColumns named = options.crsAxes && options.crsAxes->projected
                                       ? columnsByAxisName(names, options.height, *options.crsAxes)
                                       : columnsByName(names, options.height);
        settled.error = named.error;
        if (!settled.error.empty() && !options.crsAxes) {
            const std::string eastings = eastingsWithoutCrs(names, options.columns);
            if (!eastings.empty()) settled.error = eastings;
        }
        format.latitude = named.latitude;
        format.longitude = named.longitude;
        format.height = named.height;
        if (settled.error.empty()) checkHeightUnit(names, options, settled);
        checkAngleUnits(names, options, settled);
        return;
    }
    if (!options.crsAxes) {
        settled.error = eastingsWithoutCrs(names, options.columns);
        if (!settled.error.empty()) return;
    }
    // -c gives a CRS's axes in its own order: the east axis first where it comes first.
    const bool eastFirst = options.crsAxes && !options.crsAxes->northFirst;
    std::size_t* const indices[] = {eastFirst ? &format.longitude : &format.latitude,
                                    eastFirst ? &format.latitude : &format.longitude, &format.height};
    const char* const roles[] = {roleName(eastFirst ? LONGITUDE : LATITUDE, format),
                                 roleName(eastFirst ? LATITUDE : LONGITUDE, format), COLUMN_ROLES[HEIGHT]};
    const std::size_t needed = format.withHeight ? 3 : 2;
    for (std::size_t k = 0; k < needed && k < options.columns.size(); ++k) {
        const ColumnChoice& column = options.columns[k];
        const std::size_t index = columnIndex(column, names);
        if (column.number == 0 && index == names.size()) {
            settled.error = "no column named \"" + column.name + "\" for the " + roles[k] + " in the header (" +
                            listedNames(names) + ")";
            return;
        }
        *indices[k] = index;
    }
    for (std::size_t a = 0; a < needed; ++a) {
        for (std::size_t b = a + 1; b < needed; ++b) {
            if (*indices[a] == *indices[b]) {
                settled.error = std::string("the ") + roles[a] + " and the " + roles[b] + " are both field " +
                                std::to_string(*indices[a] + 1) + "; choose with -c";
                return;
            }
        }
    }
    checkHeightUnit(names, options, settled);
    checkAngleUnits(names, options, settled);
}

}  // namespace

std::string faultsNotShown(std::uint64_t hidden) {
    return counted(hidden, "more line", "more lines") + " with faults not shown";
}

SettledFormat settleFormat(std::string_view line, const LineOptions& options) {
    SettledFormat settled;
    LineFormat& format = settled.format;
    format.delimiter = options.delimiter ? *options.delimiter : detectDelimiter(line);
    format.joiner = delimiterCharacter(format.delimiter);
    if (format.delimiter == Delimiter::whitespace) {
        // Blank- or tab-separated: an appended field follows the line's own habit.
        const std::size_t first = line.find_first_not_of(" \t");
        const std::size_t gap = first == std::string_view::npos ? first : line.find_first_of(" \t", first);
        if (gap != std::string_view::npos && line[gap] == '\t') format.joiner = '\t';
    }
    format.withHeight = options.height != HeightColumn::none;
    format.radians = options.radians;
    format.westPositive = options.westPositive;
    if (options.crsAxes && options.crsAxes->projected) {
        format.crsUnits = true;
        format.northName = "northing";
        format.eastName = "easting";
    }

    const std::vector<ColumnChoice>& columns = options.columns;
    const bool named = std::any_of(columns.begin(), columns.end(), [](const ColumnChoice& c) { return c.number == 0; });
    if (options.header == HeaderChoice::present || named) {
        settled.header = true;
    } else if (options.header == HeaderChoice::detect) {
        const std::size_t latitude = columns.empty() ? 0 : columns[0].number - 1;
        const std::size_t longitude = columns.empty() ? 1 : columns[1].number - 1;
        settled.header =
            looksLikeHeader(line, format.delimiter, latitude, longitude, options.radians || format.crsUnits);
    }
    if (settled.header) {
        columnsFromHeader(line, options, settled);
    } else if (!columns.empty()) {
        format.latitude = columns[0].number - 1;
        format.longitude = columns[1].number - 1;
        if (columns.size() > 2) format.height = columns[2].number - 1;
    }
    // Fields by number give a CRS's axes in its own order: the east axis first where it comes
    // first (columnsFromHeader orders them so itself).
    if (options.crsAxes && !options.crsAxes->northFirst && !settled.header) {
        std::swap(format.latitude, format.longitude);
    }
    return settled;
}

PositionLine readPositionLine(std::string_view line, const LineFormat& format, LineScratch& scratch) {
    if (line.size() > MAX_LINE_LENGTH) {
        PositionLine result;
        result.fault = LineFault::tooLong;
        return result;
    }
    const bool blanks = format.delimiter == Delimiter::whitespace;
    FieldCursor cursor(line, format.delimiter);
    Letters letters = Letters::notSeen;
    const PositionLine result =
        readFields(cursor, format, blanks ? LetterWatch::watching : LetterWatch::notWatching, scratch, letters);
    // Most lines hold numbers alone: only what is left after the fields read is looked
    // through for a lone hemisphere letter.
    if (!blanks || (letters == Letters::notSeen && !holdsLoneLetter(cursor.rest()))) return result;
    groupSpacedAngles(line, scratch.fields);
    FieldList fields(scratch.fields);
    return readFields(fields, format, LetterWatch::notWatching, scratch, letters);
}

bool writesDecimalCommas(std::string_view lines, const LineFormat& format) {
    if (format.delimiter == Delimiter::comma) return false;
    LineScratch scratch;
    for (LineSplitter splitter(lines); !splitter.empty();) {
        const std::string_view line = splitter.next().text;
        if (isCommentLine(line)) continue;
        const PositionLine position = readPositionLine(line, format, scratch);
        if (position.fault != LineFault::none) continue;
        // A point anywhere in a line read without decimal commas: a name such as "St. Paul"
        // may hold it too, but a line of whole numbers decides nothing either way.
        if (position.decimalComma || line.find('.') != std::string_view::npos) return position.decimalComma;
    }
    return false;
}

std::string describeLineFault(const PositionLine& position, const LineFormat& format) {
    const std::string field = position.faultField;
    switch (position.fault) {
    case LineFault::none: break;
    case LineFault::notANumber: return field + " \"" + shownText(position.faultText) + "\" is not a number";
    case LineFault::beyondRange: return field + " \"" + shownText(position.faultText) + "\" is beyond 90 degrees";
    case LineFault::openQuote: return field + " field opens a quote that the line does not close";
    case LineFault::tooLong: return "line longer than " + std::to_string(MAX_LINE_LENGTH) + " bytes";
    case LineFault::missingField: {
        const std::size_t index = field == format.northName  ? format.latitude
                                  : field == format.eastName ? format.longitude
                                                             : format.height;
        return "the line has " + counted(position.fieldCount, "field", "fields") + ", the " + field + " is field " +
               std::to_string(index + 1);
    }
    }
    return {};
}

}  // namespace geoidbatch
