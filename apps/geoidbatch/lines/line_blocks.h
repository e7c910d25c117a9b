#pragma once
// Reading text a block of whole lines at a time, in bounded memory whatever the input.
//
// Lines end with LF (a CR before it belongs to the line end); the input's last line may
// have no line end. A UTF-8 byte-order mark at the very start is skipped. A line whose text
// is longer than MAX_LINE_LENGTH is never held whole: it is handed out in pieces.

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string_view>

#include "io/platform.h"

namespace geoidbatch {

/// The longest line text that is held and read as fields, line end not counted.
inline constexpr std::size_t MAX_LINE_LENGTH = std::size_t{1} << 20;

enum class PieceKind : std::uint8_t {
    lines,       ///< whole lines, each with its line end (the input's last may lack one)
    longLine,    ///< the next part of a line longer than MAX_LINE_LENGTH
    endOfInput,
    readError,   ///< the system failed to read; errorCode() tells why
};

struct LinePiece {
    PieceKind kind = PieceKind::endOfInput;
    /// The lines, or the part of a long line (its line end left out).
    std::string_view bytes;
    /// For a long line: whether this part is its last, and then its line end ("\n",
    /// "\r\n", or empty at the end of the input).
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

/// A line of a `lines` piece: its text, and its line end ("\n", "\r\n", or empty for
/// the input's last line when it has none).
struct TextLine {
    std::string_view text;
    std::string_view end;
};

/// Takes the first line off `lines`, which must not be empty.
inline TextLine takeLine(std::string_view& lines) {
    const void* found = std::memchr(lines.data(), '\n', lines.size());
    const std::size_t newline =
        found != nullptr ? static_cast<std::size_t>(static_cast<const char*>(found) - lines.data()) : lines.size();
    std::size_t textLength = newline;
    if (newline < lines.size() && newline > 0 && lines[newline - 1] == '\r') --textLength;
    const std::size_t lineLength = newline < lines.size() ? newline + 1 : newline;
    TextLine line{lines.substr(0, textLength), lines.substr(textLength, lineLength - textLength)};
    lines.remove_prefix(lineLength);
    return line;
}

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

private:
    bool fill();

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
    bool inLongLine_ = false;
};

}  // namespace geoidbatch
