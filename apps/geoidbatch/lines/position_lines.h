#pragma once
// Lines of text that hold positions, as `geoidbatch heights` reads them: which fields hold
// the latitude, the longitude and a height, how the fields are separated, whether the
// first line that is not a comment is a header, and what each line of data gives.
//
// Angles are read with parseDegrees (or as radians with parsePlainDecimal, then multiplied
// by RADIANS_TO_DEGREES, the batch run's factor); heights with parsePlainDecimal. A
// latitude beyond +-90 degrees is a fault of its line. Longitudes are east-positive
// unless `westPositive`, in any range.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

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
    /// Latitude, longitude and, when `withHeight`, height: two entries, or three with a
    /// height. Empty: fields 1, 2 (and 3).
    std::vector<ColumnChoice> columns;
    HeaderChoice header = HeaderChoice::detect;
    bool radians = false;
    bool westPositive = false;
    bool withHeight = false;
};

/// How the lines of one file are laid out, settled from its first line that is not a
/// comment. Field indices count from 0.
struct LineLayout {
    Delimiter delimiter = Delimiter::whitespace;
    char joiner = ' ';  ///< joins an appended field to a line
    std::size_t latitude = 0;
    std::size_t longitude = 1;
    std::size_t height = 2;
    bool withHeight = false;
    bool radians = false;
    bool westPositive = false;
};

/// The layout, and whether the line it was settled from is a header; or, when a column
/// named on the command line is not in the header, `error` says so.
struct LayoutOutcome {
    LineLayout layout;
    bool header = false;
    std::string error;
};

/// Settles the layout of a file from `line`, its first line that is not a comment (text
/// only, no line end).
LayoutOutcome settleLayout(std::string_view line, const LineOptions& options);

/// Why a line of data gives no position.
enum class LineFault : std::uint8_t {
    none,
    missingField,  ///< the line has fewer fields than a needed column
    notANumber,    ///< a needed field holds no angle or no number
    beyondRange,   ///< the latitude lies beyond +-90 degrees
    openQuote,     ///< a needed field opens a quote that the line does not close
    tooLong,       ///< the line's text is longer than MAX_LINE_LENGTH
};

/// What a line of data gives: a position in degrees (longitude east-positive) and a
/// height, or the fault and the field it lies in.
struct PositionLine {
    double lat = 0;
    double lon = 0;
    double height = 0;
    LineFault fault = LineFault::none;
    const char* faultField = "";  ///< "latitude", "longitude" or "height"
    std::string_view faultText;   ///< the field's text, for notANumber and beyondRange
};

/// Reads a line of data (text only, no line end). `scratch` may hold faultText afterwards.
PositionLine readPositionLine(std::string_view line, const LineLayout& layout, std::string& scratch);

/// The message for a faulty line, without file and line number: `latitude "abc" is not a
/// number`, `the line has 1 field, the longitude is field 2`, ...
std::string describeLineFault(const PositionLine& position, const LineLayout& layout, std::string_view line);

/// Messages about faulty lines shown in a run; further ones are only counted.
inline constexpr std::size_t LINE_MESSAGES_SHOWN = 20;

/// "N more lines with faults not shown", for the faulty lines beyond LINE_MESSAGES_SHOWN.
std::string faultsNotShown(std::uint64_t hidden);

/// A whole file of positions, read with the options of `geoidbatch heights`: the
/// positions of its lines of data in order, and a message for each line that gives none
/// (as "FILE:LINE: message", its line number counted from 1).
struct PositionList {
    std::vector<double> lat;  ///< degrees
    std::vector<double> lon;  ///< degrees, east-positive
    std::vector<double> height;  ///< filled when options.withHeight
    std::vector<std::size_t> lineNumbers;
    /// Each position's line text, and its name: the field of the header's first column
    /// named name, id, station, label, site or point (any case); empty without one.
    std::vector<std::string> texts;
    std::vector<std::string> names;
    std::vector<std::string> problems;
};

/// A file that cannot be opened or read, or a column name that its header lacks; the
/// message names the file and the reason.
class PositionFileError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

/// Reads `file` ("-" for standard input) into positions. Throws PositionFileError.
PositionList readPositions(const std::filesystem::path& file, const LineOptions& options);

/// The name of a line's file in messages: "-" for standard input.
std::string fileNameForMessages(const std::filesystem::path& file);

}  // namespace geoidbatch
