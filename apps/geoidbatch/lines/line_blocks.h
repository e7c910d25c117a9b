#pragma once
// Reading text a block of whole lines at a time, in bounded memory whatever the input.
//
// Lines end with LF, CR LF, or a lone CR (classic Mac OS, and spreadsheets that still
// export "CSV (Macintosh)"); the input's last line may have no line end. A UTF-8
// byte-order mark at the very start is skipped. A line whose text is longer than
// MAX_LINE_LENGTH is never held whole: it is handed out in pieces.

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <memory>
#include <optional>
#include <string_view>

#include "io/platform.h"

namespace geoidbatch {

/// The longest line text that is held and read as fields, line end not counted.
inline constexpr std::size_t MAX_LINE_LENGTH = std::size_t{1} << 20;

enum class PieceKind : std::uint8_t {
    lines,     ///< whole lines, each with its line end (the input's last may lack one)
    longLine,  ///< the next part of a line longer than MAX_LINE_LENGTH
    endOfInput,
    readError,  ///< the system failed to read; errorCode() tells why
};

struct LinePiece {
    PieceKind kind = PieceKind::endOfInput;
    /// The lines, or the part of a long line (its line end left out).
    std::string_view bytes;
    /// For a long line: whether this part is its last, and then its line end ("\n",
    /// "\r\n", "\r", or empty at the end of the input).
    bool lastPart = false;
    std::string_view lineEnd;
};

/// An input named on the command line: "-" is standard input, left open; any other name
/// a file opened for reading and closed with this object.
class InputFile {
public:
    explicit InputFile(const std::filesystem::path& name);
    ~InputFile();
    InputFile(const InputFile&) = delete;
    InputFile& operator=(const InputFile&) = delete;

    /// The open input; not open when opening failed, and then errorCode() says why.
    FileHandle handle() const { return handle_; }
    int errorCode() const { return errorCode_; }

private:
    FileHandle handle_;
    bool standard_;
    int errorCode_ = 0;
};

/// A line of a `lines` piece: its text, and its line end ("\n", "\r\n", "\r", or empty
/// for the input's last line when it has none).
struct TextLine {
    std::string_view text;
    std::string_view end;
};

/// Cuts a `lines` piece into its lines, in order. Each kind of line end is looked for
/// once per stretch of text rather than once per line, so that a block whose lines all
/// end the same way is searched once for the kind it lacks.
class LineSplitter {
public:
    explicit LineSplitter(std::string_view lines) :
        at_(lines.data()), end_(lines.data() + lines.size()), nextLf_(find('\n')), nextCr_(find('\r')) {}

    bool empty() const { return at_ == end_; }

    /// The lines not yet handed out.
    std::string_view rest() const { return {at_, static_cast<std::size_t>(end_ - at_)}; }

    /// The next line; the splitter must not be empty.
    TextLine next() {
        if (nextLf_ < at_) nextLf_ = find('\n');
        if (nextCr_ < at_) nextCr_ = find('\r');
        const char* const text = at_;
        const char* stop = nextLf_ < nextCr_ ? nextLf_ : nextCr_;
        const char* after = stop;
        if (stop != end_) after = stop + (*stop == '\r' && stop + 1 != end_ && stop[1] == '\n' ? 2 : 1);
        at_ = after;
        return TextLine{std::string_view(text, static_cast<std::size_t>(stop - text)),
                        std::string_view(stop, static_cast<std::size_t>(after - stop))};
    }

private:
    const char* find(char c) const {
        if (at_ == end_) return end_;
        const void* found = std::memchr(at_, c, static_cast<std::size_t>(end_ - at_));
        return found != nullptr ? static_cast<const char*>(found) : end_;
    }

    const char* at_;
    const char* end_;
    const char* nextLf_;  // the first LF at or after at_, or end_
    const char* nextCr_;  // the first CR at or after at_, or end_
};

/// Bytes asked per read by default: a block of lines this size stays in the cache while
/// it is converted.
inline constexpr std::size_t LINE_READ_SIZE = std::size_t{256} << 10;

/// Reads one open file, `readSize` bytes at a time; its buffer also holds a partial line
/// of up to MAX_LINE_LENGTH (and its CR). What a piece views stays valid until the next
/// call of next().
class LineBlockReader {
public:
    explicit LineBlockReader(FileHandle file, std::size_t readSize = LINE_READ_SIZE);

    /// The next piece; endOfInput or readError once the input is done.
    LinePiece next();

    /// Bytes read from the file so far.
    std::uint64_t bytesRead() const { return bytesRead_; }

    /// The system's reason after a readError.
    int errorCode() const { return errorCode_; }

    /// Whether the file starts with a UTF-8 byte-order mark, which next() skips; known
    /// once next() was called.
    bool startedWithMark() const { return startedWithMark_; }

private:
    bool fill();
    std::size_t pastLastLineEnd(std::string_view data) const;
    std::optional<LinePiece> takeLongLinePart(std::string_view data);

    FileHandle file_;
    std::size_t readSize_;
    std::size_t capacity_;
    std::unique_ptr<char[]> buffer_;
    std::size_t begin_ = 0;
    std::size_t end_ = 0;
    std::uint64_t bytesRead_ = 0;
    int errorCode_ = 0;
    bool ended_ = false;
    bool started_ = false;
    bool startedWithMark_ = false;
    bool inLongLine_ = false;
};

}  // namespace geoidbatch
