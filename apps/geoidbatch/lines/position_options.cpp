/*
 * Registers the position-reading options on a CLI11 command, checks what the per-option validators
 * cannot, and turns the parsed strings into LineOptions. Call addPositionOptions before parsing,
 * checkPositionOptions after it with the command's height column, and lineOptionsFrom last.
 * lineOptionsFrom parses --columns again and ignores the error, so it relies on the earlier checks
 * having refused bad lists.
 */
#include "lines/position_options.h"

#include <vector>

namespace geoidbatch {

void addPositionOptions(CLI::App& command, PositionOptions& options, const std::string& note) {
    command
        .add_option("-c,--columns", options.columns,
                    "Fields of latitude, longitude and height: numbers from 1 or header names (default:\n"
                    "the columns a header names lat, lon, h ... ; without a header 1,2 and 3 for the\n"
                    "height), e.g. -c 3,2 or -c lat,lon,h" +
                        note)
        ->option_text("LAT,LON[,HEIGHT]")
        ->check(CLI::Validator(
            [](std::string& text) {
                // A CLI11 validator accepts its text when it returns an empty string. The list is
                // parsed here only to refuse it early, and the parsed columns are dropped.
                std::vector<ColumnChoice> columns;
                std::string error;
                if (!parseColumnList(text, columns, error)) return error;
                // Only the count is checked here. Needing three columns for a height waits for
                // checkPositionOptions, which knows the command's height column.
                if (columns.size() < 2 || columns.size() > 3) return std::string("give two or three columns");
                return std::string();
            },
            ""));
    command
        .add_option("--delimiter", options.delimiter,
                    "Field separator: comma, semicolon, tab or space (blanks and tabs);\n"
                    "detected from the first line that is not a comment when not given" +
                        note)
        ->option_text("NAME")
        ->check(CLI::Validator(
            [](std::string& name) {
                // The names and the separator characters themselves are both accepted, so
                // --delimiter ";" works as well as --delimiter semicolon.
                for (const char* known : {"comma", "semicolon", "tab", "space", ",", ";", "\t", " "}) {
                    if (name == known) return std::string();
                }
                return "\"" + name + "\" is none of comma, semicolon, tab and space";
            },
            ""));
    CLI::Option* header = command.add_flag(
        "--header", options.header, "The first line that is not a comment is a header (default: detected)" + note);
    CLI::Option* noHeader = command.add_flag("--no-header", options.noHeader, "There is no header line" + note);
    // CLI11 refuses both flags together at parse time; giving neither leaves the header to be
    // detected.
    header->excludes(noHeader);
    command.add_flag("--radians", options.radians,
                     "Angles are radians (plain decimals), converted as the batch run does" + note);
    command.add_flag("--west-positive", options.westPositive,
                     "Longitudes without a hemisphere letter count west as positive" + note);
}

void checkPositionOptions(const PositionOptions& options, HeightColumn height) {
    if (options.columns.empty()) return;
    std::vector<ColumnChoice> columns;
    std::string error;
    // The error is not looked at, because the --columns validator has already refused any list
    // that does not parse.
    parseColumnList(options.columns, columns, error);
    if (height != HeightColumn::none && columns.size() != 3) {
        throw CLI::ValidationError("--columns", "a conversion needs three columns: LAT,LON,HEIGHT");
    }
    if (namesAColumnTwice(columns)) {
        throw CLI::ValidationError("--columns", "names a column twice in \"" + options.columns + "\"");
    }
    if (options.noHeader) {
        for (const ColumnChoice& column : columns) {
            // A number of 0 marks a column given by name, which only a header line can resolve.
            if (column.number == 0)
                throw CLI::ValidationError("--columns", "names a column, which needs a header line");
        }
    }
}

LineOptions lineOptionsFrom(const PositionOptions& options, HeightColumn height, HeightUnit unit) {
    LineOptions lineOptions;
    if (!options.delimiter.empty()) {
        // Anything but comma, semicolon or tab, that is "space" or a blank, maps to whitespace:
        // runs of blanks and tabs.
        const std::string& d = options.delimiter;
        lineOptions.delimiter = d == "comma" || d == ","       ? Delimiter::comma
                                : d == "semicolon" || d == ";" ? Delimiter::semicolon
                                : d == "tab" || d == "\t"      ? Delimiter::tab
                                                               : Delimiter::whitespace;
    }
    std::string columnError;
    // An empty --columns leaves lineOptions.columns empty, so the columns come from a header's
    // names or default to fields 1, 2 (and 3).
    if (!options.columns.empty()) parseColumnList(options.columns, lineOptions.columns, columnError);
    // --header is tested first, but the two flags exclude each other, so at most one of them is
    // set.
    lineOptions.header = options.header     ? HeaderChoice::present
                         : options.noHeader ? HeaderChoice::absent
                                            : HeaderChoice::detect;
    lineOptions.radians = options.radians;
    lineOptions.westPositive = options.westPositive;
    lineOptions.height = height;
    lineOptions.heightUnit = unit;
    return lineOptions;
}

}  // namespace geoidbatch
