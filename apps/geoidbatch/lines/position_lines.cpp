#include "lines/position_lines.h"

#include <algorithm>
#include <cmath>

#include "lines/angle_text.h"
#include "common/counted_text.h"
#include "geoidbatch/grid_set.h"
#include "lines/line_blocks.h"
#include "io/platform.h"
#include "common/system_reason.h"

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

}  // namespace

std::string faultsNotShown(std::uint64_t hidden) {
    return counted(hidden, "more line", "more lines") + " with faults not shown";
}

std::string fileNameForMessages(const std::filesystem::path& file) {
    const std::u8string name = file.u8string();
    return std::string(name.begin(), name.end());
}

LayoutOutcome settleLayout(std::string_view line, const LineOptions& options) {
    LayoutOutcome outcome;
    LineLayout& layout = outcome.layout;
    layout.delimiter = options.delimiter ? *options.delimiter : detectDelimiter(line);
    layout.joiner = delimiterCharacter(layout.delimiter);
    if (layout.delimiter == Delimiter::whitespace) {
        // Blank- or tab-separated: an appended field follows the line's own habit.
        const std::size_t first = line.find_first_not_of(" \t");
        const std::size_t gap = first == std::string_view::npos ? first : line.find_first_of(" \t", first);
        if (gap != std::string_view::npos && line[gap] == '\t') layout.joiner = '\t';
    }
    layout.withHeight = options.withHeight;
    layout.radians = options.radians;
    layout.westPositive = options.westPositive;

    std::vector<ColumnChoice> columns = options.columns;
    if (columns.empty()) columns = {ColumnChoice{1, {}}, ColumnChoice{2, {}}, ColumnChoice{3, {}}};
    const std::size_t needed = options.withHeight ? 3 : 2;
    const bool named = std::any_of(columns.begin(), columns.begin() + static_cast<std::ptrdiff_t>(std::min(needed, columns.size())),
                                   [](const ColumnChoice& column) { return column.number == 0; });
    if (options.header == HeaderChoice::present || named) {
        outcome.header = true;
    } else if (options.header == HeaderChoice::detect) {
        outcome.header = looksLikeHeader(line, layout.delimiter, columns[0].number - 1, columns[1].number - 1,
                                         options.radians);
    }

    const std::vector<std::string> names = outcome.header ? fieldTexts(line, layout.delimiter) : std::vector<std::string>();
    std::size_t* const indices[] = {&layout.latitude, &layout.longitude, &layout.height};
    for (std::size_t k = 0; k < needed && k < columns.size(); ++k) {
        const std::size_t index = columnIndex(columns[k], names);
        if (columns[k].number == 0 && index == names.size()) {
            std::string listed;
            for (const std::string& name : names) listed += (listed.empty() ? "" : ", ") + name;
            outcome.error = "no column named \"" + columns[k].name + "\" for the " + COLUMN_ROLES[k] +
                            " in the header (" + listed + ")";
            return outcome;
        }
        *indices[k] = index;
    }
    return outcome;
}

PositionLine readPositionLine(std::string_view line, const LineLayout& layout, std::string& scratch) {
    PositionLine result;
    if (line.size() > MAX_LINE_LENGTH) {
        result.fault = LineFault::tooLong;
        return result;
    }
    const std::size_t last =
        std::max(std::max(layout.latitude, layout.longitude), layout.withHeight ? layout.height : 0);
    FieldCursor cursor(line, layout.delimiter);
    Field field;
    int found = 0;
    for (std::size_t index = 0; index <= last && cursor.next(field); ++index) {
        int role = -1;
        if (index == layout.latitude) role = 0;
        else if (index == layout.longitude) role = 1;
        else if (layout.withHeight && index == layout.height) role = 2;
        if (role < 0) continue;
        ++found;
        if (field.unterminated) {
            result.fault = LineFault::openQuote;
            result.faultField = COLUMN_ROLES[role];
            return result;
        }
        const std::string_view text = fieldText(field, scratch);
        bool read = false;
        switch (role) {
        case 0:
            read = layout.radians ? parsePlainDecimal(text, result.lat) : parseDegrees(text, AngleAxis::latitude, result.lat);
            break;
        case 1:
            read = layout.radians ? parsePlainDecimal(text, result.lon) : parseDegrees(text, AngleAxis::longitude, result.lon);
            break;
        default: read = parsePlainDecimal(text, result.height); break;
        }
        if (!read) {
            result.fault = LineFault::notANumber;
            result.faultField = COLUMN_ROLES[role];
            result.faultText = text;
            return result;
        }
        if (role == 0) {
            if (layout.radians) result.lat = result.lat * RADIANS_TO_DEGREES;
            if (!(std::fabs(result.lat) <= 90.0)) {
                result.fault = LineFault::beyondRange;
                result.faultField = COLUMN_ROLES[0];
                result.faultText = text;
                return result;
            }
        }
    }
    if (found < (layout.withHeight ? 3 : 2)) {
        result.fault = LineFault::missingField;
        // The first role, in their order, whose field the line lacks.
        const std::size_t count = countFields(line, layout.delimiter);
        if (layout.latitude >= count) result.faultField = COLUMN_ROLES[0];
        else if (layout.longitude >= count) result.faultField = COLUMN_ROLES[1];
        else result.faultField = COLUMN_ROLES[2];
        return result;
    }
    if (layout.radians) result.lon = result.lon * RADIANS_TO_DEGREES;
    if (layout.westPositive) result.lon = -result.lon;
    return result;
}

std::string describeLineFault(const PositionLine& position, const LineLayout& layout, std::string_view line) {
    const std::string field = position.faultField;
    switch (position.fault) {
    case LineFault::none: break;
    case LineFault::notANumber: return field + " \"" + shownText(position.faultText) + "\" is not a number";
    case LineFault::beyondRange: return field + " \"" + shownText(position.faultText) + "\" is beyond 90 degrees";
    case LineFault::openQuote: return field + " field opens a quote that the line does not close";
    case LineFault::tooLong: return "line longer than " + std::to_string(MAX_LINE_LENGTH) + " bytes";
    case LineFault::missingField: {
        const std::size_t index = field == "latitude" ? layout.latitude : field == "longitude" ? layout.longitude : layout.height;
        return "the line has " + counted(countFields(line, layout.delimiter), "field", "fields") + ", the " + field +
               " is field " + std::to_string(index + 1);
    }
    }
    return {};
}

namespace {

// The index of the header's name column, or none.
std::optional<std::size_t> nameColumn(std::string_view header, Delimiter delimiter) {
    const std::vector<std::string> names = fieldTexts(header, delimiter);
    for (std::size_t k = 0; k < names.size(); ++k) {
        std::string name = names[k];
        for (char& c : name) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
        for (const char* known : {"name", "id", "station", "label", "site", "point"}) {
            if (name == known) return k;
        }
    }
    return std::nullopt;
}

}  // namespace

PositionList readPositions(const std::filesystem::path& file, const LineOptions& options) {
    const std::string name = fileNameForMessages(file);
    const InputFile input(file);
    if (!isOpen(input.handle())) throw PositionFileError("cannot open " + name + ": " + systemReason(input.errorCode()));

    PositionList list;
    LineBlockReader reader(input.handle());
    std::optional<LineLayout> layout;
    std::optional<std::size_t> names;
    std::string scratch;
    std::size_t lineNumber = 0;
    const auto problem = [&](const std::string& message) {
        list.problems.push_back(name + ":" + std::to_string(lineNumber) + ": " + message);
    };
    for (;;) {
        const LinePiece piece = reader.next();
        if (piece.kind == PieceKind::endOfInput) break;
        if (piece.kind == PieceKind::readError) {
            throw PositionFileError("cannot read " + name + ": " + systemReason(reader.errorCode()));
        }
        if (piece.kind == PieceKind::longLine) {
            if (piece.lastPart) {
                ++lineNumber;
                problem("line longer than " + std::to_string(MAX_LINE_LENGTH) + " bytes");
            }
            continue;
        }
        std::string_view lines = piece.bytes;
        while (!lines.empty()) {
            const TextLine line = takeLine(lines);
            ++lineNumber;
            if (isCommentLine(line.text)) continue;
            if (!layout) {
                const LayoutOutcome outcome = settleLayout(line.text, options);
                if (!outcome.error.empty()) throw PositionFileError(name + ": " + outcome.error);
                layout = outcome.layout;
                if (outcome.header) {
                    names = nameColumn(line.text, layout->delimiter);
                    continue;
                }
            }
            const PositionLine position = readPositionLine(line.text, *layout, scratch);
            if (position.fault != LineFault::none) {
                problem(describeLineFault(position, *layout, line.text));
                continue;
            }
            list.lat.push_back(position.lat);
            list.lon.push_back(position.lon);
            if (options.withHeight) list.height.push_back(position.height);
            list.lineNumbers.push_back(lineNumber);
            list.texts.emplace_back(line.text);
            if (names) {
                const std::vector<std::string> fields = fieldTexts(line.text, layout->delimiter);
                list.names.push_back(*names < fields.size() ? fields[*names] : std::string());
            }
        }
    }
    return list;
}

}  // namespace geoidbatch
