#pragma once
// Lines of text that hold positions: which fields hold the latitude, the longitude, a
// height and a name, how the fields are separated, whether the first line that is not a
// comment is a header, and what each line of data gives.
//
// Angles are read with parseAngle, or as radians with parsePlainDecimal and then
// multiplied by RADIANS_TO_DEGREES, the batch run's factor; heights with
// parsePlainDecimal. Where commas do not separate fields, a decimal comma is read as a
// point. A latitude in degrees beyond +-90 (isBeyondPole) is a fault of its line; one in
// radians is taken whatever it is, as the batch run takes it, and gets no value from the
// query (Status::beyondPole) where it lies beyond a pole. Longitudes are east-positive in any
// range; `westPositive` turns the sign of those without a hemisphere letter, since a
// letter names its hemisphere whatever the convention.
//
// On lines separated by blanks, an angle written in parts apart by blanks with its
// hemisphere letter standing alone ("40 30 15 N 105 15 0 W") is one field: with two such
// letters, the parts between them tell how many parts each angle has; with one letter,
// the angle is the number beside it ("40.5 105.25 W").

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "geoidbatch/height_unit.h"

#include "lines/crs_axes.h"
#include "lines/header_line.h"
#include "lines/line_fields.h"

namespace geoidbatch {

enum class HeaderChoice : std::uint8_t {
    detect,   ///< a header when the first line that is not a comment has no angle where one should be
    present,  ///< the first line that is not a comment is a header
    absent,   ///< there is no header
};

/// How lines of positions are read.
struct LineOptions {
    std::optional<Delimiter> delimiter;  ///< detected from the first line that is not a comment when empty
    /// Latitude, longitude and, with a height, the height: two or three entries, no
    /// column twice. Empty: taken from a header's names, or fields 1, 2 (and 3) when
    /// there is no header.
    std::vector<ColumnChoice> columns;
    HeaderChoice header = HeaderChoice::detect;
    HeightColumn height = HeightColumn::none;
    /// The unit of the height column: a header whose height column states another
    /// ("orthometric_height_ft", "Height (ft)") is refused.
    HeightUnit heightUnit = HeightUnit::metre;
    /// Whether the user gave `heightUnit`. Without it, a height column whose name
    /// states a unit other than the metre, or something no unit we read ("Height (yd)"),
    /// is refused rather than taken in metres.
    bool heightUnitGiven = false;
    bool radians = false;
    bool westPositive = false;
    bool names = false;  ///< read the name column that a header names, for each position
    /// The axes of the CRS the positions are in (heights --crs); none for degrees.
    std::optional<CrsAxes> crsAxes;
};

/// How the lines of one file are read, settled from its first line that is not a
/// comment. Field indices count from 0.
struct LineFormat {
    Delimiter delimiter = Delimiter::whitespace;
    char joiner = ' ';  ///< joins an appended field to a line
    std::size_t latitude = 0;
    std::size_t longitude = 1;
    std::size_t height = 2;
    std::size_t name = NO_COLUMN;
    bool withHeight = false;
    bool radians = false;
    bool westPositive = false;
    /// The latitude and longitude fields hold a projected CRS's northing and easting, plain
    /// numbers in its unit; positions are read from them as they are.
    bool crsUnits = false;
    const char* northName = "latitude";  ///< the latitude field's name in messages
    const char* eastName = "longitude";  ///< the longitude field's name in messages
    /// The file writes its numbers with a decimal comma (where commas do not separate
    /// fields): a value appended to its lines is written so too, for the spreadsheet
    /// that wrote it to read it back.
    bool decimalComma = false;
};

/// The format of a file, and whether the line it was settled from is a header; or, when
/// the header does not give the columns, `error` says why.
struct SettledFormat {
    LineFormat format;
    bool header = false;
    std::string error;
};

/// Settles the format of a file from `line`, its first line that is not a comment (text
/// only, no line end).
SettledFormat settleFormat(std::string_view line, const LineOptions& options);

/// Why a line of data gives no position.
enum class LineFault : std::uint8_t {
    none,
    missingField,  ///< the line has fewer fields than a needed column
    notANumber,    ///< a needed field holds no angle or no number
    beyondRange,   ///< the latitude lies beyond +-90 degrees
    openQuote,     ///< a needed field opens a quote that the line does not close
    tooLong,       ///< the line's text is longer than MAX_LINE_LENGTH
};

/// What a line of data gives: a position in degrees (longitude east-positive), a height
/// and a name (empty without a name column), or the fault and the field it lies in.
struct PositionLine {
    double lat = 0;
    double lon = 0;
    double height = 0;
    std::string_view name;
    LineFault fault = LineFault::none;
    const char* faultField = "";  ///< "latitude", "longitude" or "height", or the format's names for them
    std::string_view faultText;   ///< the field's text, for notANumber and beyondRange
    std::size_t fieldCount = 0;   ///< for missingField: the fields the line has
    bool decimalComma = false;    ///< a number of the line was read with a decimal comma
};

/// Working storage for readPositionLine, reused from line to line.
struct LineScratch {
    std::string quoted;   // a quoted field's text
    std::string decimal;  // a field's text with a decimal comma made a point
    std::string name;     // the name field's text, when quoted
    std::vector<Field> fields;
};

/// Reads a line of data (text only, no line end). What the result views may lie in the
/// line or in `scratch`.
PositionLine readPositionLine(std::string_view line, const LineFormat& format, LineScratch& scratch);

/// Whether a file whose first lines are `lines` (whole lines, each with its line end)
/// writes its numbers with decimal commas: decided by the first line of data that reads
/// and either needs a decimal comma or holds a point; false when no line decides.
bool writesDecimalCommas(std::string_view lines, const LineFormat& format);

/// The message for a faulty line, without file and line number: `latitude "abc" is not a
/// number`, `the line has 1 field, the longitude is field 2`, ...
std::string describeLineFault(const PositionLine& position, const LineFormat& format);

/// Messages about faulty lines shown in a run; further ones are only counted.
inline constexpr std::size_t LINE_MESSAGES_SHOWN = 20;

/// "N more lines with faults not shown", for the faulty lines beyond LINE_MESSAGES_SHOWN.
std::string faultsNotShown(std::uint64_t hidden);

}  // namespace geoidbatch
