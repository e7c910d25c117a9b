#pragma once
// The work of `geoidbatch heights` on a block of whole lines: each line of data is copied
// with one field appended (the geoid height N, or a height converted with it), each
// comment line is copied as it is, and each line that gives no position gets the no-value
// text and a message.
//
// convertBlock touches no state but its arguments: blocks may be converted on any threads
// at once, each with its own scratch and output, and their outputs, counts and messages
// put together in input order.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "geoidbatch/grid_set.h"
#include "lines/position_lines.h"
#include "io/text_buffer.h"

namespace geoidbatch {

enum class Conversion : std::uint8_t {
    none,           ///< the geoid height N
    toOrthometric,  ///< H = h - N, from the ellipsoidal height h of the line
    toEllipsoidal,  ///< h = H + N, from the orthometric height H of the line
};

/// What is appended, and how.
struct HeightsFormat {
    Conversion conversion = Conversion::none;
    int decimals = 3;         ///< 0 to MAX_DECIMALS; 3 writes what "output.usr" shows, trimmed
    bool only = false;        ///< write the new value alone, one per line; comments dropped
    std::string noValue = "nan";
    bool report = false;      ///< also the serving grid's file name ("-" for none) and the status
};

/// Lines of data by outcome.
struct LineCounts {
    std::uint64_t positions = 0;     ///< lines of data, bad ones included
    std::uint64_t interpolated = 0;
    std::uint64_t outside = 0;       ///< no grid covers the position
    std::uint64_t unusableNodes = 0; ///< data-limit or nan-node
    std::uint64_t badLines = 0;
    std::vector<std::uint64_t> fromGrid;  ///< the interpolated ones by serving grid (GridSet::grids())
    std::uint64_t fellThrough = 0;        ///< interpolated by a later grid than the first that covers them

    /// Counts one position of data by its outcome; fromGrid holds every grid of the set.
    void add(const Height& result);
    LineCounts& operator+=(const LineCounts& more);
    bool allHaveValues() const { return interpolated == positions; }
};

struct LineMessage {
    std::uint64_t lineNumber = 0;
    std::string text;
};

/// The lines of one block and what converting them needs.
struct BlockJob {
    const GridSet* grids = nullptr;
    const HeightsFormat* format = nullptr;
    const LineLayout* layout = nullptr;
    /// For each grid of the set, the text of --report, ready for this layout's delimiter.
    const std::vector<std::string>* reportNames = nullptr;
    bool fallThrough = false;  ///< QueryOptions::fallThrough
    std::string_view lines;  ///< whole lines, each with its line end (the input's last may lack one)
    std::uint64_t firstLineNumber = 1;
    std::size_t messageLimit = LINE_MESSAGES_SHOWN;  ///< messages kept; faulty lines beyond it are only counted
};

/// What a block gave besides its text.
struct BlockOutcome {
    std::uint64_t lineCount = 0;
    LineCounts counts;
    std::vector<LineMessage> messages;  ///< in line order, at most messageLimit
};

/// Working storage that one caller reuses from block to block.
struct BlockScratch {
    struct Entry;
    std::vector<Entry> entries;
    std::vector<double> lat;
    std::vector<double> lon;
    std::vector<double> height;
    std::vector<Height> results;
    std::string fieldScratch;
    BlockScratch();
    ~BlockScratch();
};

/// Converts the block, appending its text to `output`.
void convertBlock(const BlockJob& job, BlockScratch& scratch, TextBuffer& output, BlockOutcome& outcome);

/// The text appended for a line that has no value, after the line and the delimiter:
/// the no-value text, and with --report "-" and `status`.
void appendNoValue(const HeightsFormat& format, char joiner, std::string_view status, TextBuffer& output);

/// The name of the column appended to a header line (geoid_height, orthometric_height or
/// ellipsoidal_height), with --report followed by the grid and status columns' names.
std::string appendedColumnNames(const HeightsFormat& format, char joiner);

}  // namespace geoidbatch
