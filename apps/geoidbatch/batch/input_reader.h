#pragma once
// Reading "input.usr": decimal numbers (see text/decimal_text.h) separated by white space
// (blank, tab, LF, VT, FF, CR), taken two at a time as the latitude and the longitude of a
// position in radians. Line ends carry no meaning. A UTF-8 byte-order mark at the very
// start is skipped, a byte 0x1A ends the input wherever it stands, and the reading stops
// at the first thing that is not a number.
//
// The input arrives in reads from a file or a pipe, never mapped and never sized in
// advance. ChunkReader hands it out in chunks that end between two numbers, so that the
// numbers of each chunk can be read on their own, on any thread, whatever the length of
// a number.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string_view>
#include <vector>

#include "geoidbatch/grid_set.h"

#include "engine/longitudes.h"
#include "text/text_buffer.h"

namespace geoidbatch {

inline constexpr const char* INPUT_FILE_NAME = "input.usr";

/// The byte that ends the input wherever it stands.
inline constexpr char END_OF_TEXT = '\x1A';

/// The white space that separates numbers.
inline bool isInputBlank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r'; }

/// The geographic position in degrees that an input pair in radians stands for: both
/// scaled, and a negative longitude moved up by 360, once.
struct Position {
    double lat = 0;
    double lon = 0;
};
inline Position positionInDegrees(double latRadians, double lonRadians) {
    return Position{degreesFromRadians(latRadians), movedUpOnce(degreesFromRadians(lonRadians))};
}

/// Reads up to `size` bytes into `buffer`, as readSome does: the count read, 0 at the end
/// of the input, -1 when the read failed (the reason in lastSystemError()).
using ByteSource = std::function<std::int64_t(char* buffer, std::size_t size)>;

/// A piece of the input that ends between two numbers.
struct InputChunk {
    TextBuffer text;
    /// A failed read ended the input inside the chunk's last token, which is then
    /// incomplete: neither a number nor a stop.
    bool cutByReadError = false;
};

/// Used by one thread at a time; the chunks it fills may go to any thread.
class ChunkReader {
public:
    /// Reads `readSize` bytes at a time from `source`. A token (a run of bytes without
    /// white space) stays whole in one chunk up to `tokenLimit` bytes (at least 2); a
    /// longer one is split between its numbers, and a longer number is read on its own
    /// and stands in its chunk as the shortest text of its value.
    ChunkReader(ByteSource source, std::size_t readSize, std::size_t tokenLimit);

    /// Fills `chunk` with the next piece of the input; false when none is left. A chunk
    /// ends after white space, or right after a number, or, at the end of the input, with
    /// a blank added (which ends its last token as the end of the input does), or, after a
    /// failed read, inside the token that the failure cut.
    bool next(InputChunk& chunk);

    /// The system's reason for the failed read that ended the input, read when it failed;
    /// 0 while no read failed.
    int readError() const { return readError_; }

private:
    void readMore(TextBuffer& text);
    void skipByteOrderMark(TextBuffer& text);
    bool cutLongToken(TextBuffer& text);
    void readLongNumber(TextBuffer& text);
    void replaceText(TextBuffer& text, std::size_t from, std::string_view head);

    ByteSource source_;
    std::size_t readSize_;
    std::size_t tokenLimit_;
    std::vector<char> carry_;    // the start of a token that a chunk's end cut
    std::vector<char> scratch_;  // what follows where a chunk's text is rewritten
    bool started_ = false;
    bool ended_ = false;
    int readError_ = 0;
};

/// Appends the numbers of `chunk` to `numbers`, up to the first thing that is not a
/// number; true when there is one, which stops the reading there. Safe from any thread.
bool readChunkNumbers(const InputChunk& chunk, std::vector<double>& numbers);

}  // namespace geoidbatch
