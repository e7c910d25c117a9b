#pragma once
// The reading side of `geoidbatch heights`: the input files in turn, cut into chunks of
// whole lines that can be converted on any thread. What must be read in order is settled
// here: each file's layout from its first line that is not a comment, the comment and
// header lines before it, and lines too long to hold, which pass through unchanged.

#include <cstdint>
#include <deque>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "geoidbatch/grid_set.h"
#include "heights/heights_block.h"
#include "lines/line_blocks.h"
#include "lines/position_lines.h"

namespace geoidbatch {

/// What every line of one input file is read and written with.
struct FileLayout {
    std::string name;  ///< as messages name the file: "-" for standard input
    LineLayout layout;
    std::vector<std::string> reportNames;  ///< the --report text of each grid, for this delimiter
};

/// A piece of the input and, once worked on, its output. `text` starts with what the
/// reading side wrote itself (comments, a header, a long line), `prefixLines` lines;
/// `lines` are whole lines of data for convertBlock, whose text follows.
struct HeightsChunk {
    std::string fileName;   ///< the file the chunk comes from
    bool startsFile = false;  ///< its first line is line 1 of its file
    std::string lines;
    const FileLayout* file = nullptr;  ///< set when `lines` is not empty
    std::uint64_t prefixLines = 0;
    LineCounts prefixCounts;
    std::vector<LineMessage> prefixMessages;  ///< line numbers counted from the chunk's first line, 1
    bool endsFile = false;
    bool lineEndAfter = false;  ///< the file ends, another follows: its last line must end
    std::uint64_t bytesRead = 0;  ///< input bytes read so far, all files together
    TextBuffer text;
    BlockOutcome outcome;

    void clear();
};

class HeightsInput {
public:
    /// Each chunk is one read of up to `readSize` bytes (more for a line that a read cuts).
    HeightsInput(const std::vector<std::string>& files, const LineOptions& lineOptions, const HeightsFormat& format,
                 const GridSet& grids, std::size_t readSize = LINE_READ_SIZE);

    /// Fills the next chunk; false at the end of the last file, or on a failure that
    /// ends the run (failure() then says what failed).
    bool next(HeightsChunk& chunk);

    const std::string& failure() const { return failure_; }

private:
    bool openNextFile(HeightsChunk& chunk);
    void takeLongLinePart(const LinePiece& piece, HeightsChunk& chunk);
    bool settleLayout(std::string_view& lines, HeightsChunk& chunk);

    const std::vector<std::string>& files_;
    const LineOptions& lineOptions_;
    const HeightsFormat& format_;
    const GridSet& grids_;
    std::size_t readSize_;
    std::size_t nextFile_ = 0;
    std::unique_ptr<InputFile> input_;
    std::unique_ptr<LineBlockReader> reader_;
    std::deque<FileLayout> layouts_;  // one per file, kept while chunks may point at them
    bool settled_ = false;            // the current file's layout is known
    bool inLongLine_ = false;
    bool readSomething_ = false;
    std::uint64_t bytesBefore_ = 0;   // bytes of the files already read
    std::string failure_;
};

}  // namespace geoidbatch
