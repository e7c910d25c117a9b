// Reading lines of positions: angle notations, fields and quoting, delimiter and header
// detection, column choice, the faults of a line and their messages, and the appended
// value's text.

#include <cmath>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "geoidbatch/grid_set.h"

#include "io/platform.h"
#include "lines/angle_text.h"
#include "lines/column_names.h"
#include "lines/header_line.h"
#include "lines/line_blocks.h"
#include "lines/line_fields.h"
#include "lines/position_lines.h"
#include "lines/position_reader.h"
#include "test_support.h"
#include "text/fixed_point.h"

namespace {

// Each text must parse to exactly the expected double, since EXPECT_EQ compares doubles bit for
// bit.
TEST(AngleText, NotationsPeopleWrite) {
    struct Case {
        const char* text;
        AngleAxis axis;
        double degrees;
    };
    const AngleAxis LAT = AngleAxis::latitude;
    const AngleAxis LON = AngleAxis::longitude;
    // The expected values write degrees + minutes / 60 + seconds / 3600 in that order, so that the
    // rounding of the sum matches; for "40:15:36" that is 40 + 0.25 + 0.01 = 40.26. A hemisphere
    // letter may come before or after the number, joined or apart by blanks, and an unsigned
    // number with no letter keeps its sign.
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
        {"40\xC2\xB0"
         "30'15.5\"",
         LAT, 40.0 + 30.0 / 60.0 + 15.5 / 3600.0},
        {"40d30'15.5\"S", LAT, -(40.0 + 30.0 / 60.0 + 15.5 / 3600.0)},
        {"S 40\xC2\xB0 30' 15.5''", LAT, -(40.0 + 30.0 / 60.0 + 15.5 / 3600.0)},
        {"105\xC2\xBA"
         "15\xE2\x80\xB2"
         "W",
         LON, -105.25},
        {"105\xC2\xB0"
         "15\xE2\x80\xB2"
         "36\xE2\x80\xB3",
         LON, 105.0 + 15.0 / 60.0 + 36.0 / 3600.0},
        {"40\xC2\xB0", LAT, 40.0},
        {"40.5\xC2\xB0", LAT, 40.5},
        {"40\xC2\xB0"
         "30",
         LAT, 40.5},
        {"40D30'", LAT, 40.5},
        {"95", LAT, 95.0},                                        // the range is the caller's to judge
        {"40 30 15 N", LAT, 40.0 + 30.0 / 60.0 + 15.0 / 3600.0},  // parts apart by blanks, lettered
        {"S 40 30.25", LAT, -(40.0 + 30.25 / 60.0)},
        {"105\t15 w", LON, -105.25},
    };
    for (const Case& c : cases) {
        Angle angle;
        EXPECT_TRUE(parseAngle(c.text, c.axis, angle)) << c.text;
        EXPECT_EQ(angle.degrees, c.degrees) << c.text;
    }
}

TEST(AngleText, TextThatIsNoAngle) {
    struct Case {
        const char* text;
        AngleAxis axis;
    };
    const AngleAxis LAT = AngleAxis::latitude;
    const AngleAxis LON = AngleAxis::longitude;
    // A letter of the other axis ("N40.5" as a longitude, "40.5E" as a latitude) fails, as do a
    // sign together with a letter, minutes or seconds of 60 or more, a fraction in any part but
    // the last, and parts apart by blanks with no letter.
    const Case cases[] = {
        {"", LAT},
        {"  ", LAT},
        {"abc", LAT},
        {"nan", LAT},
        {"inf", LON},
        {"1e999", LAT},
        {"0x10", LAT},
        {"40,5", LAT},
        {"40.5E", LAT},
        {"N40.5", LON},
        {"-40.5S", LAT},
        {"N-40.5", LAT},
        {"N40.5S", LAT},
        {"40:60", LAT},
        {"40:30:60", LAT},
        {"40.5:30", LAT},
        {"40:30.5:15", LAT},
        {"40:-30", LAT},
        {"40:", LAT},
        {"40::30", LAT},
        {"40\xC2\xB0"
         "30.5'15\"",
         LAT},
        {"40\xC2\xB0"
         "30''",
         LAT},
        {"40'30", LAT},
        {"40\xC2\xB0"
         "30'15\"x",
         LAT},
        {"40 30", LAT},
        {"N", LAT},
        {"--40", LAT},
        {"40 30 15", LAT},
        {"40.5 30 N", LAT},
        {"40 60 N", LAT},
        {"40 30 15 9 N", LAT},
        {"40 30.5 15 N", LAT},
    };
    for (const Case& c : cases) {
        // The angle is preset to 7 so that the check below shows a failed parse leaves its output
        // untouched.
        Angle angle{7, false};
        EXPECT_FALSE(parseAngle(c.text, c.axis, angle)) << c.text;
        EXPECT_EQ(angle.degrees, 7) << c.text;
    }
    // parsePlainDecimal takes blanks around a number and an exponent, but none of the angle
    // notations, units or overflow that parseAngle handles or rejects.
    double value = 0;
    EXPECT_TRUE(parsePlainDecimal(" -1.5e-3 ", value));
    EXPECT_EQ(value, -1.5e-3);
    for (const char* text : {"1.5W", "40:30", "", "1e999", "1.5 m"})
        EXPECT_FALSE(parsePlainDecimal(text, value)) << text;
}

// An unterminated field gets "<open>" added to its text, so the expected lists can show an
// unclosed quote.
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
    // An empty line has no field between blanks but one empty field with a comma, and a trailing
    // comma adds an empty last field. Blanks around a delimited field are dropped, a doubled quote
    // inside quotes is one quote, and text after a closing quote joins the field, as "\"40.5\"x"
    // gives "40.5x".
    const Case cases[] = {
        {"  40.5 \t-105.25  1650 ", Delimiter::whitespace, {"40.5", "-105.25", "1650"}},
        {"", Delimiter::whitespace, {}},
        {"a,,b,", Delimiter::comma, {"a", "", "b", ""}},
        {"", Delimiter::comma, {""}},
        {" 40.5 , -105.25", Delimiter::comma, {"40.5", "-105.25"}},
        {"\"Pike, \"\"Peak\"\"\",38.84", Delimiter::comma, {"Pike, \"Peak\"", "38.84"}},
        {"  \"a;b\" ;c", Delimiter::semicolon, {"a;b", "c"}},
        {"\"40.5\"x,1", Delimiter::comma, {"40.5x", "1"}},
        {"40\xC2\xB0"
         "30'15\",1",
         Delimiter::comma,
         {"40\xC2\xB0"
          "30'15\"",
          "1"}},  // a quote inside a field is text
        {"a,\"b,c", Delimiter::comma, {"a", "b,c<open>"}},
        {"Pikes Peak\t38.84\t\t-105", Delimiter::tab, {"Pikes Peak", "38.84", "", "-105"}},
        {"\"a b\" c", Delimiter::whitespace, {"\"a", "b\"", "c"}},  // quotes mean nothing between blanks
    };
    for (const Case& c : cases) EXPECT_EQ(fieldsOf(c.line, c.delimiter), c.fields) << c.line;

    // quotedField quotes a name only when it holds the delimiter or a quote, doubling each quote
    // inside; a comma in a semicolon file needs no quotes.
    EXPECT_EQ(quotedField("k7306u00.bin", Delimiter::comma), "k7306u00.bin");
    EXPECT_EQ(quotedField("a,\"b\".bin", Delimiter::comma), "\"a,\"\"b\"\".bin\"");
    EXPECT_EQ(quotedField("a,b", Delimiter::semicolon), "a,b");
    EXPECT_EQ(quotedField("any name.bin", Delimiter::whitespace), "\"any name.bin\"");  // a blank separates there
}

TEST(LineFields, DelimiterDetection) {
    struct Case {
        const char* line;
        Delimiter delimiter;
    };
    const Case cases[] = {
        {"40.5 -105.25", Delimiter::whitespace},
        {"40.5\t-105.25 1650", Delimiter::whitespace},  // tabs that split as blanks would
        {"40.5 \t -105.25", Delimiter::whitespace},
        {"40.5,-105.25", Delimiter::comma},
        {"40.5;-105.25;\"x,y\"", Delimiter::semicolon},  // commas inside quotes do not count
        {"a,b;c", Delimiter::comma},                     // a tie goes to the comma
        {"Pikes Peak\t38.84\t-105.04", Delimiter::tab},  // a field holding a blank
        {"38.84\t\t-105.04", Delimiter::tab},            // an empty field
        {"48,846;2,346;35,5", Delimiter::semicolon},     // decimal commas do not separate
        {"48,846 2,346", Delimiter::whitespace},
        {"48,846;2,346;a,b", Delimiter::comma},  // a comma that is no decimal comma
        {"40,100", Delimiter::comma},
    };
    // A line is a comment when it is empty or its first non-blank character is '#'; a '#' after
    // data does not make one.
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
    // The arguments after the line are the 0-based latitude and longitude fields and whether
    // values are radians; "N40:30 105W" reads as data in degrees, but as a header when radians are
    // expected, since radians take none of those notations.
    const Case cases[] = {
        {"lat lon", Delimiter::whitespace, 0, 1, false, true},
        {"40.5 -105.25", Delimiter::whitespace, 0, 1, false, false},
        {"40.5 lon", Delimiter::whitespace, 0, 1, false, true},
        {"N40:30 105W", Delimiter::whitespace, 0, 1, false, false},
        {"N40:30 105W", Delimiter::whitespace, 0, 1, true, true},  // no radians there
        {"name,lat,lon", Delimiter::comma, 1, 2, false, true},
        {"A,40.5,-105.25", Delimiter::comma, 1, 2, false, false},
        {"name", Delimiter::comma, 0, 1, false, false},  // too few fields: a faulty line of data
        {"station 40.5 -105", Delimiter::whitespace, 1, 2, false, false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(looksLikeHeader(c.line, c.delimiter, c.latitude, c.longitude, c.radians), c.header) << c.line;
    }

    std::vector<ColumnChoice> columns;
    std::string error;
    // Numbers in the list are kept 1-based as written; columnIndex turns them into 0-based
    // indices, so number 3 is index 2.
    ASSERT_TRUE(parseColumnList("3,Lat,h", columns, error));
    ASSERT_EQ(columns.size(), 3u);
    EXPECT_EQ(columns[0].number, 3u);
    EXPECT_EQ(columns[1].name, "Lat");
    const std::vector<std::string> names = fieldTexts("name, \"LAT\" ,lon,h", Delimiter::comma);
    EXPECT_EQ(names, (std::vector<std::string>{"name", "LAT", "lon", "h"}));
    EXPECT_EQ(columnIndex(columns[0], names), 2u);
    EXPECT_EQ(columnIndex(columns[1], names), 1u);  // names match ignoring case
    // Number 0 means a choice by name, and a name the header lacks gives names.size() as its
    // index.
    EXPECT_EQ(columnIndex(ColumnChoice{0, "height"}, names), names.size());
    // Empty entries and field number 0 are refused.
    for (const char* text : {"1,,2", "0,1", ",", ""}) EXPECT_FALSE(parseColumnList(text, columns, error)) << text;

    // The same number twice, or the same name in any case, names one column twice.
    for (const char* text : {"1,1", "lat,LAT", "1,2,1"}) {
        ASSERT_TRUE(parseColumnList(text, columns, error));
        EXPECT_TRUE(namesAColumnTwice(columns)) << text;
    }
    ASSERT_TRUE(parseColumnList("1,lat,h", columns, error));
    EXPECT_FALSE(namesAColumnTwice(columns));  // a number and a name are told apart once the header is read
}

TEST(HeaderLine, TheUsualNamesChooseTheColumns) {
    const std::size_t NO = NO_COLUMN;
    struct Case {
        const char* header;
        HeightColumn height;
        std::size_t latitude;
        std::size_t longitude;
        std::size_t heightIndex;
        std::size_t name;
        const char* error;
    };
    // columnsByName takes the header's fields and the kind of height wanted, and gives 0-based
    // latitude, longitude, height and name fields or an error. X is the longitude and Y the
    // latitude, as "site,X,Y,alt" gives latitude 2 and longitude 1.
    const Case cases[] = {
        {"id,lat,lon", HeightColumn::none, 1, 2, NO, 0, ""},
        {"name,Longitude,LATITUDE", HeightColumn::none, 2, 1, NO, 0, ""},
        {"Station,PHI,Lambda,H", HeightColumn::orthometric, 1, 2, 3, 0, ""},
        {"x,y,lat,lng", HeightColumn::none, 2, 3, NO, NO, ""},  // x and y only failing the others
        {"site,X,Y,alt", HeightColumn::orthometric, 2, 1, 3, 0, ""},
        {"point,lat,long,ellipsoidal_height", HeightColumn::ellipsoidal, 1, 2, 3, 0, ""},
        {"label,id,lat,lon", HeightColumn::none, 2, 3, NO, 1, ""},  // id before label, whatever the order
        // The spellings of spreadsheet and GIS exports, units and all.
        {"id,POINT_X,POINT_Y", HeightColumn::none, 2, 1, NO, 0, ""},
        {"Latitude (deg),Longitude (deg),Ellipsoidal Height", HeightColumn::ellipsoidal, 0, 1, 2, NO, ""},
        {"lat_dd,lon_dd,Height (ft)", HeightColumn::ellipsoidal, 0, 1, 2, NO, ""},
        {"LAT,LON,Elev_feet,h_sigma", HeightColumn::orthometric, 0, 1, 2, NO, ""},  // sigma is no unit
        {"lat,lon,Height (yd)", HeightColumn::orthometric, 0, 1, 2, NO, ""},        // its unit is judged later
        // The case of h tells the kind; where case means nothing, nothing changes.
        {"lat,lon,H,h", HeightColumn::ellipsoidal, 0, 1, 3, NO, ""},
        {"lat,lon,H,h", HeightColumn::orthometric, 0, 1, 2, NO, ""},
        {"lat,lon,H_ft", HeightColumn::orthometric, 0, 1, 2, NO, ""},
        {"LAT,LON,HEIGHT", HeightColumn::ellipsoidal, 0, 1, 2, NO, ""},
        {"lat,lon,H", HeightColumn::ellipsoidal, 0, 1, NO, NO,
         "the header's height column \"H\" holds an orthometric height (H), and --to-orthometric converts an "
         "ellipsoidal one (h); give --to-ellipsoidal to convert H, or choose the column with -c if it holds h"},
        {"lat,lon,h [m]", HeightColumn::orthometric, 0, 1, NO, NO,
         "the header's height column \"h [m]\" holds an ellipsoidal height (h), and --to-ellipsoidal converts an "
         "orthometric one (H); give --to-orthometric to convert h, or choose the column with -c if it holds H"},
        {"lat,lon,ellipsoidal_height", HeightColumn::orthometric, 0, 1, NO, NO,
         "the header's height column \"ellipsoidal_height\" holds an ellipsoidal height (h), and --to-ellipsoidal "
         "converts an orthometric one (H); give --to-orthometric to convert h, or choose the column with -c if it "
         "holds H"},
        {"lat,lon,h,orthometric_height", HeightColumn::orthometric, 0, 1, 3, NO, ""},
        {"lat,lon,h,orthometric_height", HeightColumn::ellipsoidal, 0, 1, 2, NO, ""},
        {"lat,lon,height,Elevation [ft]", HeightColumn::ellipsoidal, 0, 1, NO, NO,
         "the header has two columns for the height, \"height\" and \"Elevation [ft]\"; choose with -c"},
        {"lat,latitude,lon", HeightColumn::none, NO, 2, NO, NO,
         "the header has two columns for the latitude, \"lat\" and \"latitude\"; choose with -c"},
        // A hint names the columns found, in the order -c takes them, and never a number.
        {"a,b,c", HeightColumn::none, NO, NO, NO, NO,
         "no column of the header (a, b, c) is named as the latitude (lat, latitude, phi, y or POINT_Y); give the "
         "columns with -c LAT,LON, by header name or field number"},
        {"id,northing,easting", HeightColumn::none, NO, NO, NO, NO,
         "no column of the header (id, northing, easting) is named as the latitude (lat, latitude, phi, y or "
         "POINT_Y); give the columns with -c LAT,LON, by header name or field number"},
        {"id,lon,lat", HeightColumn::ellipsoidal, 2, 1, NO, 0,
         "no column of the header (id, lon, lat) is named as the height (h, height, ellipsoidal_height, elevation, "
         "elev, alt or altitude); give the columns with -c lat,lon,HEIGHT, by header name or field number"},
        {"Latitude (deg),Longitude (deg),h_cm", HeightColumn::ellipsoidal, 0, 1, NO, NO,
         "no column of the header (Latitude (deg), Longitude (deg), h_cm) is named as the height (h, height, "
         "ellipsoidal_height, elevation, elev, alt or altitude); give the columns with -c 'Latitude (deg),Longitude "
         "(deg),HEIGHT', by header name or field number"},
    };
    for (const Case& c : cases) {
        const NamedColumns columns = columnsByName(fieldTexts(c.header, Delimiter::comma), c.height);
        EXPECT_EQ(columns.error, c.error) << c.header;
        // Indices are checked even with an error when the latitude was found, as in "id,lon,lat",
        // which gives its error with latitude 2 and longitude 1.
        if (!columns.error.empty() && columns.latitude == NO) continue;
        EXPECT_EQ(columns.latitude, c.latitude) << c.header;
        EXPECT_EQ(columns.longitude, c.longitude) << c.header;
        EXPECT_EQ(columns.height, c.heightIndex) << c.header;
        EXPECT_EQ(columns.name, c.name) << c.header;
    }
}

TEST(HeaderLine, UnitsInAHeightColumnsName) {
    using enum HeightUnit;
    const HeightUnitInName::State NONE = HeightUnitInName::none;
    const HeightUnitInName::State READ = HeightUnitInName::read;
    const HeightUnitInName::State UNREADABLE = HeightUnitInName::unreadable;
    struct Case {
        const char* name;
        HeightUnitInName::State state;
        HeightUnit unit;
    };
    // A name with no unit text is none; a recognized unit is read; any other text where a unit
    // would stand is unreadable, and then the unit is not checked.
    const Case cases[] = {
        {"h", NONE, metre},
        {"Elevation", NONE, metre},
        {"z", NONE, metre},
        {"h_m", READ, metre},
        {"Height (m)", READ, metre},
        {"elevation metres", READ, metre},
        {"H [meters]", READ, metre},
        {"orthometric_height_ft", READ, foot},
        {"Height (ft)", READ, foot},
        {"Elevation [ft]", READ, foot},
        {"h [ft]", READ, foot},
        {"Elev_feet", READ, foot},
        {"height ft", READ, foot},
        {"alt-foot", READ, foot},
        {"orthometric_height_ftUS", READ, usSurveyFoot},
        {"h_usft", READ, usSurveyFoot},
        {"h_US_ft", READ, usSurveyFoot},
        {"h_ft_us", READ, usSurveyFoot},
        {"Height (US survey feet)", READ, usSurveyFoot},
        {"height_us_survey_foot", READ, usSurveyFoot},
        // Something where a unit would stand: never metres by default.
        {"Height (yd)", UNREADABLE, metre},
        {"h_cm", UNREADABLE, metre},
        {"Elevation (NAVD88)", UNREADABLE, metre},
        {"height_m_navd88", UNREADABLE, metre},
    };
    for (const Case& c : cases) {
        const HeightUnitInName stated = heightUnitInName(c.name);
        EXPECT_EQ(stated.state, c.state) << c.name;
        if (c.state == READ) {
            EXPECT_EQ(stated.unit, c.unit) << c.name;
        }
    }
}

TEST(PositionLines, FormatFromTheFirstLine) {
    LineOptions options;
    SettledFormat settled = settleFormat("40.5\t-105.25", options);
    EXPECT_FALSE(settled.header);
    EXPECT_EQ(settled.format.delimiter, Delimiter::whitespace);
    EXPECT_EQ(settled.format.joiner, '\t');  // an appended field follows the line's own separator

    // Columns chosen by name against the header "name;h;lon;lat" give latitude 3, longitude 2 and
    // height 1, all 0-based.
    options.columns = {ColumnChoice{0, "lat"}, ColumnChoice{0, "lon"}, ColumnChoice{0, "h"}};
    options.height = HeightColumn::ellipsoidal;
    settled = settleFormat("name;h;lon;lat", options);
    EXPECT_TRUE(settled.header);
    EXPECT_EQ(settled.format.delimiter, Delimiter::semicolon);
    EXPECT_EQ(settled.format.latitude, 3u);
    EXPECT_EQ(settled.format.longitude, 2u);
    EXPECT_EQ(settled.format.height, 1u);
    EXPECT_EQ(settled.format.name, NO_COLUMN);  // names only when asked for

    EXPECT_EQ(settleFormat("name;lon;lat", options).error,
              "no column named \"h\" for the height in the header (name, lon, lat)");
    // Field number 2 is index 1, and "LAT" matches "lat" at index 1 as well, so both choices land
    // on the same field.
    options.columns = {ColumnChoice{2, {}}, ColumnChoice{0, "LAT"}};
    options.height = HeightColumn::none;
    EXPECT_EQ(settleFormat("id,lat,lon", options).error,
              "the latitude and the longitude are both field 2; choose with -c");

    // Without -c, a header's names choose the columns; there is no falling back to 1 and 2.
    options = LineOptions{};
    // With names asked for and no -c, the header's usual names choose the fields, and the first
    // column becomes the name.
    options.names = true;
    settled = settleFormat("Station,Longitude,Latitude", options);
    EXPECT_TRUE(settled.header);
    EXPECT_EQ(settled.format.latitude, 2u);
    EXPECT_EQ(settled.format.longitude, 1u);
    EXPECT_EQ(settled.format.name, 0u);
    // A header forced present on a line of numbers is an error; forced absent, "lat lon" is read
    // as data.
    options.header = HeaderChoice::present;
    EXPECT_NE(settleFormat("1 2", options).error, "");
    options.header = HeaderChoice::absent;
    EXPECT_FALSE(settleFormat("lat lon", options).header);

    // Whether a file writes decimal commas: its first line of data that shows a decimal
    // mark decides.
    struct Marks {
        const char* lines;
        Delimiter delimiter;
        bool decimalComma;
    };
    // The first line of data that shows a decimal mark decides: a comma there means decimal
    // commas, a point means none, and comment lines, lines that do not read as a position, and
    // lines with whole numbers only are passed over.
    const Marks marks[] = {
        {"48,846;2,346\n", Delimiter::semicolon, true},
        {"# 1.5\n48;2\nabc;1,5\n48;2,5\n48.5;2\n", Delimiter::semicolon, true},  // comments and bad lines skipped
        {"48;2\n48.5;2\n48,5;2\n", Delimiter::semicolon, false},
        {"48.846;2.346\n", Delimiter::semicolon, false},
        {"48;2\n", Delimiter::semicolon, false},
        {"48,846 2,346\n", Delimiter::whitespace, true},
        {"St. Paul;44,95;-93,09\n", Delimiter::semicolon, true},
    };
    for (const Marks& c : marks) {
        LineFormat format;
        format.delimiter = c.delimiter;
        // The one case starting with 'S' has a place name first, so its latitude and longitude are
        // fields 1 and 2.
        if (c.lines[0] == 'S') {
            format.latitude = 1;
            format.longitude = 2;
        }
        EXPECT_EQ(writesDecimalCommas(c.lines, format), c.decimalComma) << c.lines;
    }
}

TEST(PositionLines, WhatEachLineGivesAndItsMessage) {
    LineFormat blanks;
    blanks.withHeight = true;
    // westPositive flips the sign of an unlettered longitude; radians below copies it, so -(0.1 *
    // RADIANS_TO_DEGREES) is the expected longitude of "0.7 0.1".
    LineFormat westPositive;
    westPositive.westPositive = true;
    LineFormat radians = westPositive;
    radians.radians = true;
    LineFormat semicolons;
    semicolons.delimiter = Delimiter::semicolon;
    LineFormat csv;
    csv.delimiter = Delimiter::comma;
    csv.latitude = 1;
    csv.longitude = 2;
    // A field of 70 characters is shown in its message cut to 60 followed by "...".
    const std::string longText(70, 'x');
    const std::string longLine = "a," + longText + ",1";
    struct Case {
        std::string line;
        // A reference to one of the formats above, which outlive the cases.
        const LineFormat& format;
        double lat;
        double lon;
        std::string message;
    };
    // Field counts in messages are 1-based. Blank-separated parts that together make no angle fail
    // as one text, as "40.5 105.25 W" is quoted whole in its message.
    const Case cases[] = {
        {"40.5 -105.25 1650.5", blanks, 40.5, -105.25, ""},
        {"-90 400 0", blanks, -90.0, 400.0, ""},  // longitudes in any range
        {"abc -105 1", blanks, 0, 0, "latitude \"abc\" is not a number"},
        {"40 x 1", blanks, 0, 0, "longitude \"x\" is not a number"},
        {"40 -105 1.5m", blanks, 0, 0, "height \"1.5m\" is not a number"},
        {"90.000001 0 0", blanks, 0, 0, "latitude \"90.000001\" is beyond 90 degrees"},
        {"40", blanks, 0, 0, "the line has 1 field, the longitude is field 2"},
        {"40 -105", blanks, 0, 0, "the line has 2 fields, the height is field 3"},
        {"", blanks, 0, 0, "the line has 0 fields, the latitude is field 1"},
        // Angles apart by blanks, each with its letter standing alone.
        {"40 30 N 105 15 W 1650", blanks, 40.5, -105.25, ""},
        {"N 40 30 W 105 15 1650", blanks, 40.5, -105.25, ""},
        {"40 30 N 105 15 0 W 1650", blanks, 40.5, -105.25, ""},
        {"40 30 15 N -105.25 1650", blanks, 40.0 + 30.0 / 60.0 + 15.0 / 3600.0, -105.25, ""},
        {"40.5 105.25 W 1650", blanks, 0, 0, "latitude \"40.5 105.25 W\" is not a number"},  // not two numbers
        {"40.5 -105.25 E 1", blanks, 0, 0, "height \"E 1\" is not a number"},
        // A letter names its hemisphere whatever the convention.
        {"40.5 105.25", westPositive, 40.5, -105.25, ""},
        {"40.5 105.25W", westPositive, 40.5, -105.25, ""},
        {"40.5 -105.25", westPositive, 40.5, 105.25, ""},
        {"40 30 15 N 105 15 0 E", westPositive, 40.0 + 30.0 / 60.0 + 15.0 / 3600.0, 105.25, ""},
        // Radians: every latitude the batch run takes, pi/2 written with 12 decimals too.
        {"0.7 0.1", radians, 0.7 * RADIANS_TO_DEGREES, -(0.1 * RADIANS_TO_DEGREES), ""},
        {"1.570796326795 0", radians, 1.570796326795 * RADIANS_TO_DEGREES, -0.0, ""},
        {"1.5W 0", radians, 0, 0, "latitude \"1.5W\" is not a number"},
        // Decimal commas where commas do not separate fields.
        {"48,846;2,346", semicolons, 48.846, 2.346, ""},
        {"48,8,46;2", semicolons, 0, 0, "latitude \"48,8,46\" is not a number"},
        {"a,\"40,5", csv, 0, 0, "latitude field opens a quote that the line does not close"},
        {longLine, csv, 0, 0, "latitude \"" + std::string(60, 'x') + "...\" is not a number"},
    };
    // One scratch reused for every line.
    LineScratch scratch;
    for (const Case& c : cases) {
        const PositionLine position = readPositionLine(c.line, c.format, scratch);
        EXPECT_EQ(describeLineFault(position, c.format), c.message) << c.line;
        // Positions are compared only for lines without a fault, since a faulty line's values are
        // not defined by these cases.
        if (position.fault == LineFault::none) {
            EXPECT_EQ(position.lat, c.lat) << c.line;
            EXPECT_EQ(position.lon, c.lon) << c.line;
        }
    }
}

TEST(FixedText, AnyCountOfDecimalsRoundsAsTheBatchRunDoes) {
    struct Case {
        double value;
        int decimals;
        const char* text;
    };
    // Halves round away from zero: 0.0625 to 3 decimals is 0.063, 0.125 to 2 is 0.13, and 2.5 and
    // -2.5 to 0 are 3 and -3; a negative value that rounds to zero keeps its sign, as "-0.000" and
    // "-0".
    const Case cases[] = {
        {-36.7481, 3, "-36.748"},
        {0.0625, 3, "0.063"},
        {-0.0001, 3, "-0.000"},
        {0.0625, 2, "0.06"},
        {0.125, 2, "0.13"},
        {2.5, 0, "3"},
        {-2.5, 0, "-3"},
        {-0.4, 0, "-0"},
        {1.0 / 3, 6, "0.333333"},
        {1e20, 1, "100000000000000000000.0"},
        {0.1, 12, "0.100000000000"},
        {std::nan(""), 2, "nan"},
        {-INFINITY, 4, "-inf"},
    };
    // formatFixed writes into this buffer and returns the length of its text.
    char text[FIXED_TEXT_CAPACITY + MAX_DECIMALS];
    for (const Case& c : cases) {
        EXPECT_EQ(std::string(text, formatFixed(c.value, c.decimals, text)), c.text) << c.value << " " << c.decimals;
    }
}

TEST(LineBlocks, ALongLineComesInPartsWithItsLineEndWhole) {
    // Reads come 256 KiB at a time from a file: the CR of the long line's CR LF is the last
    // byte of the fifth read, and must not be handed out as text.
    ScratchDirectory directory;
    // Each read is 2^18 = 262144 bytes. The three bytes before the text plus its 5 * 262144 - 4
    // bytes end at 5 * 262144 - 1, so the CR that follows is the last byte of the fifth read.
    const std::size_t read = std::size_t{1} << 18;
    const std::string text(5 * read - 3 - 1, 'x');
    // Longer than MAX_LINE_LENGTH, so the line comes as longLine parts and never as one piece.
    ASSERT_GT(text.size(), MAX_LINE_LENGTH);
    ASSERT_TRUE(writeText(directory.file("in"), "\xEF\xBB\xBF" + text + "\r\n40 -100\n7"));
    const FileHandle file = openFileForReading(directory.file("in"));
    ASSERT_TRUE(isOpen(file));
    LineBlockReader reader(file);
    std::string parts;
    LinePiece piece;
    // Parts are gathered until one is marked last, which also carries the line end; the three
    // leading bytes must not appear in them.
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

TEST(LineBlocks, EveryKindOfLineEndWhereverAReadEnds) {
    // A CR LF cut between two reads is one line end; a lone CR ends a line of its own.
    ScratchDirectory directory;
    // "c\n\rd" ends c with LF alone and then an empty line with a lone CR, and "\r\r\n" is a CR
    // line end followed by an empty line ending in CR LF.
    const std::string text = "a\rb\r\nc\n\rd\r\r\ne";
    const std::vector<std::string> expected = {"a|\r", "b|\r\n", "c|\n", "|\r", "d|\r", "|\r\n", "e|"};
    ASSERT_TRUE(writeText(directory.file("in"), text));
    // Every read size from one byte to the whole text, so each line end is cut at every place a
    // read can end.
    for (std::size_t readSize = 1; readSize <= text.size(); ++readSize) {
        const FileHandle file = openFileForReading(directory.file("in"));
        ASSERT_TRUE(isOpen(file));
        LineBlockReader reader(file, readSize);
        std::vector<std::string> lines;
        for (LinePiece piece = reader.next(); piece.kind == PieceKind::lines; piece = reader.next()) {
            for (LineSplitter splitter(piece.bytes); !splitter.empty();) {
                const TextLine line = splitter.next();
                lines.push_back(std::string(line.text) + "|" + std::string(line.end));
            }
        }
        EXPECT_EQ(lines, expected) << readSize;
        closeFile(file);
    }
}

TEST(PositionStream, BlocksOfPositionsWithTheirLinesAndNames) {
    // Enough lines for several reads, with the CR-only line ends of "CSV (Macintosh)", a
    // header that names the columns, and faulty lines beyond the messages shown.
    ScratchDirectory directory;
    std::string text = "# survey\rid;Latitude;Longitude\r";
    for (int k = 0; k < 30000; ++k) {
        // "105,25W" uses a decimal comma, since fields here are apart by semicolons.
        text += "P" + std::to_string(k) + ";" + (k % 1000 == 7 ? "abc" : "40:30N") + ";105,25W\r";
    }
    // A last line with no line end and a quoted name, making 30000 - 30 + 1 = 29971 positions.
    ASSERT_TRUE(writeText(directory.file("points.csv"), text + "\"Pike \"\"P\"\"\";-10;20"));
    LineOptions options;
    options.names = true;
    PositionStream stream(directory.file("points.csv"), options);
    PositionBlock block;
    std::size_t blocks = 0;
    std::size_t positions = 0;
    std::vector<std::string> seen;  // of the first and the last position
    std::vector<std::string> messages;
    while (stream.next(block)) {
        ++blocks;
        for (const LineMessage& message : block.messages) messages.push_back(std::to_string(message.lineNumber));
        for (std::size_t k = 0; k < block.positionCount(); ++k, ++positions) {
            // Only the first position and the last, number 29970 counted from 0, are recorded.
            if (positions != 0 && positions != 29970) continue;
            seen.push_back(std::to_string(block.lineNumber(k)) + " " + std::string(block.names[k]) + " " +
                           std::string(block.lineText(k)) + " " + std::to_string(block.lat[k]) + " " +
                           std::to_string(block.lon[k]));
        }
    }
    EXPECT_FALSE(stream.failure());
    EXPECT_GT(blocks, 1u);
    EXPECT_EQ(positions, 29971u);
    // The name is unquoted, while lineText keeps the line as written.
    EXPECT_EQ(seen, (std::vector<std::string>{"3 P0 P0;40:30N;105,25W 40.500000 -105.250000",
                                              "30003 Pike \"P\" \"Pike \"\"P\"\"\";-10;20 -10.000000 20.000000"}));
    // Messages stop at LINE_MESSAGES_SHOWN, while badLines still counts all 30.
    ASSERT_EQ(messages.size(), LINE_MESSAGES_SHOWN);
    EXPECT_EQ(messages[0], "10");
    EXPECT_EQ(messages[19], "19010");
    EXPECT_EQ(stream.badLines(), 30u);

    PositionStream absent(directory.file("absent.csv"), options);
    // A file that cannot be opened gives no block, and failure() holds the message and a nonzero
    // system error.
    EXPECT_FALSE(absent.next(block));
    ASSERT_TRUE(absent.failure());
    EXPECT_EQ(absent.failure()->what, "cannot open " + directory.file("absent.csv"));
    EXPECT_NE(absent.failure()->systemError, 0);
}

}  // namespace
