#pragma once
// The one way from files of lines to positions, in bounded memory however long the
// input. Two steps, so that the second may run on many threads:
//   PositionReader    reads the files in turn, in order, on one thread, and yields
//                     pieces: the comment lines before a file's first line of data, its
//                     header, blocks of whole lines, parts of lines too long to hold,
//                     the end of each file, and a failure that ends the reading. It
//                     settles each file's LineFormat from its first line that is not a
//                     comment, and writes nothing.
//   readPositionBlock turns a block of lines into positions (lines/position_block.h).
// PositionStream puts the two together for a caller that takes positions on one thread,
// a block at a time.

#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/failure.h"
#include "lines/line_blocks.h"
#include "lines/position_block.h"
#include "lines/position_lines.h"

namespace geoidbatch {

enum class InputPieceKind : std::uint8_t {
    comment,   ///< a comment line met before the file's format is settled
    header,    ///< the file's header line
    lines,     ///< whole lines once the format is settled: lines of data, comments among them
    longLine,  ///< the next part of a line longer than MAX_LINE_LENGTH
    fileEnd,   ///< the file is done
    end,       ///< every file is done; further calls give `end` again
    failure,   ///< the reading cannot go on (a file that cannot be opened or read, a header
               ///< that does not give the columns); further calls give `end`
};

/// What the reader yields. Its views stay valid until the next call of next().
struct InputPiece {
    InputPieceKind kind = InputPieceKind::end;
    /// A comment's or the header's text; the lines, each with its line end (the input's
    /// last may lack one); a long line's part.
    std::string_view text;
    std::string_view lineEnd;  ///< of a comment, the header, or a long line's last part
    bool lastPart = false;     ///< for a long line: this part is its last
    /// The file's format: for the header and lines, and for a long line once the format
    /// is settled (else null).
    const LineFormat* format = nullptr;
    bool startsFile = false;      ///< the piece is the first of its file
    bool anotherFollows = false;  ///< for fileEnd: another file is read next
    /// For the first piece of a file: the file starts with a UTF-8 byte-order mark, which
    /// was skipped.
    bool byteOrderMark = false;
    CommandFailure failure;  ///< for failure
};

class PositionReader {
public:
    /// Reads `files` in turn ("-" is standard input), `readSize` bytes at a time.
    PositionReader(std::vector<std::string> files, LineOptions options, std::size_t readSize = LINE_READ_SIZE);
    ~PositionReader();
    PositionReader(const PositionReader&) = delete;
    PositionReader& operator=(const PositionReader&) = delete;

    InputPiece next();

    /// The file of the last piece, as the command line named it ("-" for standard input).
    const std::string& fileName() const { return files_[pieceFile_]; }
    /// Bytes read so far, all files together.
    std::uint64_t bytesRead() const;
    /// The options the files are read with.
    const LineOptions& options() const { return options_; }

private:
    std::optional<InputPiece> openFile();
    InputPiece settle();
    InputPiece fail(std::string what, int systemError);

    std::vector<std::string> files_;
    LineOptions options_;
    std::size_t readSize_;
    std::size_t current_ = 0;    // the file being read
    std::size_t pieceFile_ = 0;  // the file of the last piece
    std::unique_ptr<InputFile> input_;
    std::unique_ptr<LineBlockReader> reader_;
    std::deque<LineFormat> formats_;            // one per file, kept while pieces may point at them
    bool settled_ = false;                      // the current file's format is known
    bool fileStarted_ = false;                  // a piece of the current file was handed out
    bool fileMark_ = false;                     // the current file starts with a byte-order mark
    LineSplitter pending_{std::string_view()};  // lines read but not yet handed out
    std::uint64_t bytesBefore_ = 0;             // bytes of the files already read
    bool done_ = false;
};

/// The positions of a file, block by block, for a caller on one thread.
class PositionStream {
public:
    PositionStream(const std::string& file, const LineOptions& options);

    /// Reads the next block into `block`, with line numbers counted from the file's start;
    /// the messages of the file's first LINE_MESSAGES_SHOWN bad lines come in the blocks
    /// that hold them. A line too long to hold gives a block of its message alone. False
    /// at the end of the file, or on a failure, which failure() then holds.
    bool next(PositionBlock& block);

    const std::optional<CommandFailure>& failure() const { return failure_; }
    /// The bad lines of the blocks read so far.
    std::uint64_t badLines() const { return badLines_; }

private:
    PositionReader reader_;
    std::uint64_t nextLine_ = 1;
    std::uint64_t badLines_ = 0;
    std::optional<CommandFailure> failure_;
};

}  // namespace geoidbatch
