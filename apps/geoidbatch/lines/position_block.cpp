/*
 * Reads a block of whole lines into a PositionBlock after resetting every field but its scratch.
 * LineSplitter cuts the block into lines, and readPositionLine reads each non-comment line. Each
 * line adds one BlockLine in order; each good line also adds its coordinates and the index of its
 * line to the parallel vectors. Names are kept as views, and a name that quoting rewrote is copied
 * first.
 */
#include "lines/position_block.h"

#include <functional>

#include "lines/line_blocks.h"

namespace geoidbatch {

namespace {

// Whether `part` lies within `text` (an empty part anywhere does).
bool within(std::string_view part, std::string_view text) {
    // std::less_equal gives a total order even over pointers into unrelated arrays, where a plain
    // <= is unspecified.
    const std::less_equal<const char*> notAfter;
    return part.empty() ||
           (notAfter(text.data(), part.data()) && notAfter(part.data() + part.size(), text.data() + text.size()));
}

}  // namespace

void readPositionBlock(std::string_view lines, std::uint64_t firstLineNumber, const LineFormat& format,
                       std::size_t messageLimit, PositionBlock& block) {
    block.firstLineNumber = firstLineNumber;
    block.lines.clear();
    block.lat.clear();
    block.lon.clear();
    block.height.clear();
    block.lineIndex.clear();
    block.names.clear();
    block.quotedNames.clear();
    block.badLines = 0;
    block.messages.clear();
    // Names are collected only when the format picks a name column.
    const bool names = format.name != NO_COLUMN;
    for (LineSplitter splitter(lines); !splitter.empty();) {
        const TextLine line = splitter.next();
        BlockLine entry{line.text.data(), static_cast<std::uint32_t>(line.text.size()),
                        static_cast<std::uint8_t>(line.end.size()), BlockLine::position};
        if (isCommentLine(line.text)) {
            entry.kind = BlockLine::comment;
        } else {
            const PositionLine position = readPositionLine(line.text, format, block.scratch);
            if (position.fault == LineFault::none) {
                block.lat.push_back(position.lat);
                block.lon.push_back(position.lon);
                if (format.withHeight) block.height.push_back(position.height);
                // lines.size() is this line's index, because its entry is pushed only at the
                // loop's end.
                block.lineIndex.push_back(static_cast<std::uint32_t>(block.lines.size()));
                if (names) {
                    // A name rewritten from quotes lives in block.scratch.name, which the next
                    // line overwrites, so it is copied into the deque, whose elements stay in
                    // place as it grows.
                    block.names.push_back(within(position.name, line.text)
                                              ? position.name
                                              : std::string_view(block.quotedNames.emplace_back(position.name)));
                }
            } else {
                entry.kind = BlockLine::bad;
                ++block.badLines;
                // Bad lines past the limit are still counted in badLines.
                if (block.messages.size() < messageLimit) {
                    block.messages.push_back(
                        LineMessage{firstLineNumber + block.lines.size(), describeLineFault(position, format)});
                }
            }
        }
        block.lines.push_back(entry);
    }
}

}  // namespace geoidbatch
