#pragma once
// The input of `geoidbatch heights` cut into chunks that can be worked on in any thread:
// what the reader hands over in order (comments, a header, long lines) is written into a
// chunk's text at once; a block of lines of data is copied into the chunk, for a worker.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "common/failure.h"
#include "heights/heights_block.h"
#include "lines/position_reader.h"

namespace geoidbatch {

/// A piece of the input and, once worked on, its output. `text` starts with what was
/// written at once (`prefixLines` lines); `lines` are whole lines of data, whose text a
/// worker appends.
struct HeightsChunk {
    std::string fileName;     ///< the file the chunk comes from
    bool startsFile = false;  ///< its first line is line 1 of its file
    std::string lines;
    const LineFormat* format = nullptr;  ///< set when `lines` is not empty
    std::uint64_t prefixLines = 0;
    LineCounts prefixCounts;
    std::vector<LineMessage> prefixMessages;  ///< line numbers counted from the chunk's first line, 1
    bool endsFile = false;
    bool anotherFollows = false;  ///< the file ends and another is read next
    std::uint64_t bytesRead = 0;  ///< input bytes read so far, all files together
    TextBuffer text;
    // What a worker adds: the lines of `lines`, their counts and messages (line numbers
    // from the chunk's first line, 1).
    std::uint64_t lineCount = 0;
    LineCounts counts;
    std::vector<LineMessage> messages;
    // The worker's scratch space, used again each time the chunk is: memory touched for
    // the first time is dear. It lives in the chunk rather than in thread_local storage,
    // whose destructors in worker threads MinGW's runtime runs after freeing the storage.
    PositionBlock block;
    BlockHeights heights;

    void clear();
};

class HeightsChunks {
public:
    /// Each chunk holds at most one read of the input (more for a line that a read cuts).
    HeightsChunks(PositionReader& reader, const HeightsFormat& format) : reader_(reader), format_(format) {}

    /// Fills the next chunk; false at the end of the last file, or on a failure that
    /// ends the run (failure() then says what failed).
    bool next(HeightsChunk& chunk);

    const std::optional<CommandFailure>& failure() const { return failure_; }

private:
    void takeLongLinePart(const InputPiece& piece, HeightsChunk& chunk);

    PositionReader& reader_;
    const HeightsFormat& format_;
    bool inLongLine_ = false;
    bool firstPiece_ = true;
    std::optional<CommandFailure> failure_;
};

}  // namespace geoidbatch
