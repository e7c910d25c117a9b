#pragma once
// The work of `geoidbatch heights` on a block of lines that lines/position_block.h has
// read: the values of its positions (queryHeights), then its text (writeBlockText), each
// line of data copied with one field appended (the geoid height N, or a height converted
// with it), each comment line copied as it is, and each bad line given the no-value text.
// Also the text of what the reading side hands over on its own: comments before a file's
// first line of data, its header, and lines too long to read.
//
// Nothing here touches state but its arguments: blocks may be worked on from any threads
// at once, each with its own storage and output.

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "geoidbatch/grid_set.h"
#include "geoidbatch/height_conversion.h"
#include "geoidbatch/height_unit.h"

#include "lines/position_block.h"
#include "lines/position_reader.h"
#include "text/text_buffer.h"

namespace geoidbatch {

/// What is appended, and how.
struct HeightsFormat {
    /// With the height column of the line as convertedHeight's height.
    HeightConversion conversion = HeightConversion::none;
    /// The unit of the appended value and, with a conversion, of the height column. N
    /// comes from the grids in metres and is turned into it by one multiplication.
    HeightUnit unit = HeightUnit::metre;
    int decimals = 3;   ///< 0 to MAX_DECIMALS; 3 writes what "output.usr" shows, trimmed
    bool only = false;  ///< write the new value alone, one per line; comments dropped
    std::string noValue = "nan";
    bool report = false;  ///< also the serving grid's name (ReportNames; "-" for none) and the status
};

/// Lines of data by outcome.
struct LineCounts {
    std::uint64_t positions = 0;  ///< positions read, bad lines not counted
    std::uint64_t interpolated = 0;
    std::uint64_t outside = 0;        ///< no grid covers the position
    std::uint64_t unusableNodes = 0;  ///< data-limit or nan-node
    std::uint64_t badLines = 0;
    std::vector<std::uint64_t> fromGrid;  ///< the interpolated ones by serving grid (GridSet::grids())
    std::uint64_t fellThrough = 0;        ///< interpolated by a later grid than the first that covers them

    /// Counts one position of data by its outcome (fromGrid grows to the grid that served).
    void add(const Height& result);
    LineCounts& operator+=(const LineCounts& more);
    bool allHaveValues() const { return interpolated == positions && badLines == 0; }
};

/// The values of a block's positions, as the lines will show them: each Height's value
/// is N, or the converted height, in the format's unit.
struct BlockHeights {
    std::vector<Height> results;
};

/// Asks `grids` for the heights of the block's positions, on the calling thread whatever
/// `options.threads` says, and applies the conversion.
void queryHeights(const PositionBlock& block, const GridSet& grids, QueryOptions options, const HeightsFormat& format,
                  BlockHeights& heights);

/// For each grid of a set, the text --report appends for it, quoted for each delimiter:
/// its file name, or its path as opened where two grids of the set share a file name.
class ReportNames {
public:
    explicit ReportNames(const GridSet& grids);
    const std::vector<std::string>& forDelimiter(Delimiter delimiter) const {
        return names_[static_cast<std::size_t>(delimiter)];
    }

private:
    std::array<std::vector<std::string>, 4> names_;
};

/// Appends the block's text to `output`, and counts its lines of data into `counts`.
void writeBlockText(const PositionBlock& block, const BlockHeights& heights, const HeightsFormat& format,
                    const LineFormat& lineFormat, const ReportNames& reportNames, TextBuffer& output,
                    LineCounts& counts);

/// A comment line met before a file's first line of data, copied (nothing with --only).
void writeCommentLine(const InputPiece& comment, const HeightsFormat& format, TextBuffer& output);

/// A header line, with the names of the appended columns in its file's format (nothing
/// with --only).
void writeHeaderLine(const InputPiece& header, const HeightsFormat& format, TextBuffer& output);

/// A part of a line too long to read, copied; after its last part, the no-value text
/// (`joiner` is the file's, or the delimiter asked for when the file has none yet).
void writeLongLinePart(std::string_view part, bool lastPart, std::string_view lineEnd, char joiner,
                       const HeightsFormat& format, TextBuffer& output);

}  // namespace geoidbatch
