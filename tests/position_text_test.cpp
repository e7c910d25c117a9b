// Reading lines of positions: angle notations, fields and quoting, delimiter and header
// detection, column choice, the faults of a line and their messages, and the appended
// value's text.

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "lines/angle_text.h"
#include "geoidbatch/grid_set.h"
#include "format/fixed_point.h"
#include "lines/header_line.h"
#include "lines/line_blocks.h"
#include "lines/line_fields.h"
#include "io/platform.h"
#include "lines/position_lines.h"
#include "test_support.h"

namespace {

TEST(AngleText, NotationsPeopleWrite) {
    struct Case {
        const char* text;
        AngleAxis axis;
        double degrees;
    };
    const AngleAxis LAT = AngleAxis::latitude;
    const AngleAxis LON = AngleAxis::longitude;
    const Case cases[] = {
        {"-105.25", LON, -105.25},
        {" +40.5\t", LAT, 40.5},
        {"4.05e1", LAT, 40.5},
        {"105.25W", LON, -105.25},
        {"105.25 w", LON, -105.25},
        {"W105.25", LON, -105.25},
        {"N40.5", LAT, 40.5},
        {"40.5S", LAT, -40.5},
        {"1e", LON, 1.0},  // a trailing e is east, not an exponent
        {"40:30", LAT, 40.5},
        {"40:15:36", LAT, 40.26},
        {"-40:30", LAT, -40.5},
        {"40:30:15.5", LAT, 40.0 + 30.0 / 60.0 + 15.5 / 3600.0},  // the stated order of the sum
        {"40:30.25", LAT, 40.0 + 30.25 / 60.0},
        {"40\xC2\xB0" "30'15.5\"", LAT, 40.0 + 30.0 / 60.0 + 15.5 / 3600.0},
        {"40d30'15.5\"S", LAT, -(40.0 + 30.0 / 60.0 + 15.5 / 3600.0)},
        {"S 40\xC2\xB0 30' 15.5''", LAT, -(40.0 + 30.0 / 60.0 + 15.5 / 3600.0)},
        {"105\xC2\xBA" "15\xE2\x80\xB2" "W", LON, -105.25},
        {"105\xC2\xB0" "15\xE2\x80\xB2" "36\xE2\x80\xB3", LON, 105.0 + 15.0 / 60.0 + 36.0 / 3600.0},
        {"40\xC2\xB0", LAT, 40.0},
        {"40.5\xC2\xB0", LAT, 40.5},
        {"40\xC2\xB0" "30", LAT, 40.5},
        {"40D30'", LAT, 40.5},
        {"95", LAT, 95.0},  // the range is the caller's to judge
    };
    for (const Case& c : cases) {
        double degrees = 0;
        EXPECT_TRUE(parseDegrees(c.text, c.axis, degrees)) << c.text;
        EXPECT_EQ(degrees, c.degrees) << c.text;
    }
}

TEST(AngleText, TextThatIsNoAngle) {
    struct Case {
        const char* text;
        AngleAxis axis;
    };
    const AngleAxis LAT = AngleAxis::latitude;
    const AngleAxis LON = AngleAxis::longitude;
    const Case cases[] = {
        {"", LAT},          {"  ", LAT},         {"abc", LAT},       {"nan", LAT},       {"inf", LON},
        {"1e999", LAT},     {"0x10", LAT},       {"40,5", LAT},      {"40.5E", LAT},     {"N40.5", LON},
        {"-40.5S", LAT},    {"N-40.5", LAT},     {"N40.5S", LAT},    {"40:60", LAT},     {"40:30:60", LAT},
        {"40.5:30", LAT},   {"40:30.5:15", LAT}, {"40:-30", LAT},    {"40:", LAT},       {"40::30", LAT},
        {"40\xC2\xB0" "30.5'15\"", LAT},         {"40\xC2\xB0" "30''", LAT},             {"40'30", LAT},
        {"40\xC2\xB0" "30'15\"x", LAT},          {"40 30", LAT},     {"N", LAT},         {"--40", LAT},
    };
    for (const Case& c : cases) {
        double degrees = 7;
        EXPECT_FALSE(parseDegrees(c.text, c.axis, degrees)) << c.text;
        EXPECT_EQ(degrees, 7) << c.text;
    }
    double value = 0;
    EXPECT_TRUE(parsePlainDecimal(" -1.5e-3 ", value));
    EXPECT_EQ(value, -1.5e-3);
    for (const char* text : {"1.5W", "40:30", "", "1e999", "1.5 m"}) EXPECT_FALSE(parsePlainDecimal(text, value)) << text;
}

std::vector<std::string> fieldsOf(const std::string& line, Delimiter delimiter) {
    std::vector<std::string> texts;
    FieldCursor cursor(line, delimiter);
    Field field;
    std::string scratch;
    while (cursor.next(field)) {
        texts.emplace_back(fieldText(field, scratch));
        if (field.unterminated) texts.back() += "<open>";
    }
    return texts;
}

TEST(LineFields, DelimitersAndQuoting) {
    struct Case {
        std::string line;
        Delimiter delimiter;
        std::vector<std::string> fields;
    };
    const Case cases[] = {
        {"  40.5 \t-105.25  1650 ", Delimiter::whitespace, {"40.5", "-105.25", "1650"}},
        {"", Delimiter::whitespace, {}},
        {"a,,b,", Delimiter::comma, {"a", "", "b", ""}},
        {"", Delimiter::comma, {""}},
        {" 40.5 , -105.25", Delimiter::comma, {"40.5", "-105.25"}},
        {"\"Pike, \"\"Peak\"\"\",38.84", Delimiter::comma, {"Pike, \"Peak\"", "38.84"}},
        {"  \"a;b\" ;c", Delimiter::semicolon, {"a;b", "c"}},
        {"\"40.5\"x,1", Delimiter::comma, {"40.5x", "1"}},
        {"40\xC2\xB0" "30'15\",1", Delimiter::comma, {"40\xC2\xB0" "30'15\"", "1"}},  // a quote inside a field is text
        {"a,\"b,c", Delimiter::comma, {"a", "b,c<open>"}},
        {"Pikes Peak\t38.84\t\t-105", Delimiter::tab, {"Pikes Peak", "38.84", "", "-105"}},
        {"\"a b\" c", Delimiter::whitespace, {"\"a", "b\"", "c"}},  // quotes mean nothing between blanks
    };
    for (const Case& c : cases) EXPECT_EQ(fieldsOf(c.line, c.delimiter), c.fields) << c.line;

    EXPECT_EQ(quotedField("k7306u00.bin", Delimiter::comma), "k7306u00.bin");
    EXPECT_EQ(quotedField("a,\"b\".bin", Delimiter::comma), "\"a,\"\"b\"\".bin\"");
    EXPECT_EQ(quotedField("a,b", Delimiter::semicolon), "a,b");
}

TEST(LineFields, DelimiterDetection) {
    struct Case {
        const char* line;
        Delimiter delimiter;
    };
    const Case cases[] = {
        {"40.5 -105.25", Delimiter::whitespace},
        {"40.5\t-105.25 1650", Delimiter::whitespace},       // tabs that split as blanks would
        {"40.5 \t -105.25", Delimiter::whitespace},
        {"40.5,-105.25", Delimiter::comma},
        {"40.5;-105.25;\"x,y\"", Delimiter::semicolon},      // commas inside quotes do not count
        {"a,b;c", Delimiter::comma},                          // a tie goes to the comma
        {"Pikes Peak\t38.84\t-105.04", Delimiter::tab},       // a field holding a blank
        {"38.84\t\t-105.04", Delimiter::tab},                 // an empty field
    };
    for (const Case& c : cases) EXPECT_EQ(detectDelimiter(c.line), c.delimiter) << c.line;
    EXPECT_TRUE(isCommentLine(""));
    EXPECT_TRUE(isCommentLine(" \t# note"));
    EXPECT_FALSE(isCommentLine(" 40 #"));
}

TEST(HeaderLine, DetectionAndColumns) {
    struct Case {
        const char* line;
        Delimiter delimiter;
        std::size_t latitude;
        std::size_t longitude;
        bool radians;
        bool header;
    };
    const Case cases[] = {
        {"lat lon", Delimiter::whitespace, 0, 1, false, true},
        {"40.5 -105.25", Delimiter::whitespace, 0, 1, false, false},
        {"40.5 lon", Delimiter::whitespace, 0, 1, false, true},
        {"N40:30 105W", Delimiter::whitespace, 0, 1, false, false},
        {"N40:30 105W", Delimiter::whitespace, 0, 1, true, true},  // no radians there
        {"name,lat,lon", Delimiter::comma, 1, 2, false, true},
        {"A,40.5,-105.25", Delimiter::comma, 1, 2, false, false},
        {"name", Delimiter::comma, 0, 1, false, false},            // too few fields: a faulty line of data
        {"station 40.5 -105", Delimiter::whitespace, 1, 2, false, false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(looksLikeHeader(c.line, c.delimiter, c.latitude, c.longitude, c.radians), c.header) << c.line;
    }

    std::vector<ColumnChoice> columns;
    std::string error;
    ASSERT_TRUE(parseColumnList("3,Lat,h", columns, error));
    ASSERT_EQ(columns.size(), 3u);
    EXPECT_EQ(columns[0].number, 3u);
    EXPECT_EQ(columns[1].name, "Lat");
    const std::vector<std::string> names = fieldTexts("name, \"LAT\" ,lon,h", Delimiter::comma);
    EXPECT_EQ(names, (std::vector<std::string>{"name", "LAT", "lon", "h"}));
    EXPECT_EQ(columnIndex(columns[0], names), 2u);
    EXPECT_EQ(columnIndex(columns[1], names), 1u);  // names match ignoring case
    EXPECT_EQ(columnIndex(ColumnChoice{0, "height"}, names), names.size());
    for (const char* text : {"1,,2", "0,1", ",", ""}) EXPECT_FALSE(parseColumnList(text, columns, error)) << text;
}

TEST(PositionLines, LayoutFromTheFirstLine) {
    LineOptions options;
    LayoutOutcome outcome = settleLayout("40.5\t-105.25", options);
    EXPECT_FALSE(outcome.header);
    EXPECT_EQ(outcome.layout.delimiter, Delimiter::whitespace);
    EXPECT_EQ(outcome.layout.joiner, '\t');  // an appended field follows the line's own separator

    options.columns = {ColumnChoice{0, "lat"}, ColumnChoice{0, "lon"}, ColumnChoice{0, "h"}};
    options.withHeight = true;
    outcome = settleLayout("name;h;lon;lat", options);
    EXPECT_TRUE(outcome.header);
    EXPECT_EQ(outcome.layout.delimiter, Delimiter::semicolon);
    EXPECT_EQ(outcome.layout.latitude, 3u);
    EXPECT_EQ(outcome.layout.longitude, 2u);
    EXPECT_EQ(outcome.layout.height, 1u);

    outcome = settleLayout("name;lon;lat", options);
    EXPECT_EQ(outcome.error, "no column named \"h\" for the height in the header (name, lon, lat)");

    options = LineOptions{};
    options.header = HeaderChoice::present;
    EXPECT_TRUE(settleLayout("40 50", options).header);
    options.header = HeaderChoice::absent;
    EXPECT_FALSE(settleLayout("lat lon", options).header);
}

TEST(PositionLines, WhatEachLineGivesAndItsMessage) {
    LineLayout layout;
    layout.withHeight = true;
    struct Case {
        const char* line;
        double lat;
        double lon;
        const char* message;
    };
    const Case cases[] = {
        {"40.5 -105.25 1650.5", 40.5, -105.25, ""},
        {"-90 400 0", -90.0, 400.0, ""},  // longitudes in any range
        {"abc -105 1", 0, 0, "latitude \"abc\" is not a number"},
        {"40 x 1", 0, 0, "longitude \"x\" is not a number"},
        {"40 -105 1.5m", 0, 0, "height \"1.5m\" is not a number"},
        {"90.000001 0 0", 0, 0, "latitude \"90.000001\" is beyond 90 degrees"},
        {"40", 0, 0, "the line has 1 field, the longitude is field 2"},
        {"40 -105", 0, 0, "the line has 2 fields, the height is field 3"},
        {"", 0, 0, "the line has 0 fields, the latitude is field 1"},
    };
    std::string scratch;
    for (const Case& c : cases) {
        const PositionLine position = readPositionLine(c.line, layout, scratch);
        EXPECT_EQ(describeLineFault(position, layout, c.line), c.message) << c.line;
        if (position.fault == LineFault::none) {
            EXPECT_EQ(position.lat, c.lat);
            EXPECT_EQ(position.lon, c.lon);
        }
    }

    LineLayout csv;
    csv.delimiter = Delimiter::comma;
    csv.latitude = 1;
    csv.longitude = 2;
    EXPECT_EQ(describeLineFault(readPositionLine("a,\"40,5", csv, scratch), csv, "a,\"40,5"),
              "latitude field opens a quote that the line does not close");
    const std::string longText(70, 'x');
    const std::string longLine = "a," + longText + ",1";
    EXPECT_EQ(describeLineFault(readPositionLine(longLine, csv, scratch), csv, longLine),
              "latitude \"" + std::string(60, 'x') + "...\" is not a number");

    LineLayout radians;
    radians.radians = true;
    radians.westPositive = true;
    const PositionLine position = readPositionLine("0.7 0.1", radians, scratch);
    EXPECT_EQ(position.lat, 0.7 * RADIANS_TO_DEGREES);  // the batch run's factor
    EXPECT_EQ(position.lon, -(0.1 * RADIANS_TO_DEGREES));
}

TEST(FixedText, AnyCountOfDecimalsRoundsAsTheBatchRunDoes) {
    struct Case {
        double value;
        int decimals;
        const char* text;
    };
    const Case cases[] = {
        {-36.7481, 3, "-36.748"}, {0.0625, 3, "0.063"},     {-0.0001, 3, "-0.000"},   {0.0625, 2, "0.06"},
        {0.125, 2, "0.13"},       {2.5, 0, "3"},            {-2.5, 0, "-3"},          {-0.4, 0, "-0"},
        {1.0 / 3, 6, "0.333333"}, {1e20, 1, "100000000000000000000.0"},               {0.1, 12, "0.100000000000"},
        {std::nan(""), 2, "nan"}, {-INFINITY, 4, "-inf"},
    };
    char text[FIXED_TEXT_CAPACITY + MAX_DECIMALS];
    for (const Case& c : cases) {
        EXPECT_EQ(std::string(text, formatFixed(c.value, c.decimals, text)), c.text) << c.value << " " << c.decimals;
    }
}

TEST(LineBlocks, ALongLineComesInPartsWithItsLineEndWhole) {
    // Reads come 256 KiB at a time from a file: the CR of the long line's CR LF is the last
    // byte of the fifth read, and must not be handed out as text.
    ScratchDirectory directory;
    const std::size_t read = std::size_t{1} << 18;
    const std::string text(5 * read - 3 - 1, 'x');
    ASSERT_GT(text.size(), MAX_LINE_LENGTH);
    ASSERT_TRUE(writeText(directory.file("in"), "\xEF\xBB\xBF" + text + "\r\n40 -100\n7"));
    const FileHandle file = openFileForReading(directory.file("in"));
    ASSERT_TRUE(isOpen(file));
    LineBlockReader reader(file);
    std::string parts;
    LinePiece piece;
    do {
        piece = reader.next();
        ASSERT_EQ(piece.kind, PieceKind::longLine);
        parts += piece.bytes;
    } while (!piece.lastPart);
    EXPECT_TRUE(parts == text);
    EXPECT_EQ(piece.lineEnd, "\r\n");
    piece = reader.next();
    EXPECT_EQ(piece.kind, PieceKind::lines);
    EXPECT_EQ(piece.bytes, "40 -100\n");
    EXPECT_EQ(reader.next().bytes, "7");  // a last line without a line end
    EXPECT_EQ(reader.next().kind, PieceKind::endOfInput);
    closeFile(file);
}

TEST(PositionLines, AFileOfLinesIntoPositions) {
    ScratchDirectory directory;
    ASSERT_TRUE(writeText(directory.file("points.csv"), "# survey\nid;lat;lon\nA;40:30N;105:15W\nB;abc;1\nC;-10;20\n"));
    LineOptions options;
    options.columns = {ColumnChoice{0, "lat"}, ColumnChoice{0, "lon"}};
    const PositionList list = readPositions(directory.file("points.csv"), options);
    EXPECT_EQ(list.lat, (std::vector<double>{40.5, -10.0}));
    EXPECT_EQ(list.lon, (std::vector<double>{-105.25, 20.0}));
    EXPECT_EQ(list.lineNumbers, (std::vector<std::size_t>{3, 5}));
    EXPECT_EQ(list.problems, (std::vector<std::string>{directory.file("points.csv") + ":4: latitude \"abc\" is not a number"}));
    EXPECT_THROW(readPositions(directory.file("absent.csv"), options), PositionFileError);
}

}  // namespace
