#pragma once
// A block of whole lines read into positions: every line in order (comment, position or
// bad line), and the positions of the block side by side, ready for a bulk query.
//
// readPositionBlock touches no state but its arguments: blocks may be read on any
// threads at once, each into its own PositionBlock.

#include <cstddef>
#include <cstdint>
#include <deque>
#include <string>
#include <string_view>
#include <vector>

#include "lines/position_lines.h"

namespace geoidbatch {

/// One line of a block.
struct BlockLine {
    enum Kind : std::uint8_t { comment, position, bad };
    const char* text;  ///< the line's text, then its line end
    std::uint32_t textLength;
    std::uint8_t endLength;
    Kind kind;

    std::string_view textOnly() const { return {text, textLength}; }
    std::string_view end() const { return {text + textLength, endLength}; }
    std::string_view withEnd() const { return {text, std::size_t{textLength} + endLength}; }
};

/// A faulty line's message, without the file's name.
struct LineMessage {
    std::uint64_t lineNumber = 0;
    std::string text;
};

/// What a block of lines gave. It views the lines it was read from: they must outlive it
/// or its next reading.
struct PositionBlock {
    std::uint64_t firstLineNumber = 1;  ///< the number of the block's first line
    std::vector<BlockLine> lines;       ///< every line of the block, in order
    // The positions, in line order: degrees, the longitude east-positive.
    std::vector<double> lat;
    std::vector<double> lon;
    std::vector<double> height;            ///< with a height column
    std::vector<std::uint32_t> lineIndex;  ///< of each position, into `lines`
    std::vector<std::string_view> names;   ///< of each position, when the options ask for names
    std::uint64_t badLines = 0;
    std::vector<LineMessage> messages;  ///< of the first bad lines, up to the limit given

    std::size_t positionCount() const { return lat.size(); }
    /// The number of position `k`'s line in its file.
    std::uint64_t lineNumber(std::size_t k) const { return firstLineNumber + lineIndex[k]; }
    /// The text of position `k`'s line, without its line end.
    std::string_view lineText(std::size_t k) const { return lines[lineIndex[k]].textOnly(); }

    /// Working storage kept from block to block.
    LineScratch scratch;
    std::deque<std::string> quotedNames;  // names that quoting made differ from the text
};

/// Reads `lines` (whole lines, each with its line end; the input's last may lack one)
/// into `block`, the first being line `firstLineNumber`; the messages of at most
/// `messageLimit` bad lines are kept, further ones only counted. The line number and the
/// limit are kept apart by the format, so that one is not passed for the other.
void readPositionBlock(std::string_view lines, std::uint64_t firstLineNumber, const LineFormat& format,
                       std::size_t messageLimit, PositionBlock& block);

}  // namespace geoidbatch
