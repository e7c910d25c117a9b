/*
 * Reads one or more position files block by block and hands them out as a stream of pieces:
 * comments, headers, runs of data lines with their file's settled format, parts of overlong lines,
 * file ends and failures. PositionReader keeps the current read in pending_ and settles each
 * file's format from its first line that is not a comment. Once the format is settled, the rest of
 * each read goes out whole as one lines piece. PositionStream wraps a reader of one file and turns
 * its pieces into PositionBlocks, carrying line numbers and the bad-line count from call to call.
 */
#include "lines/position_reader.h"

#include <algorithm>
#include <utility>

#include "common/grid_choice.h"
#include "io/platform.h"

namespace geoidbatch {

PositionReader::PositionReader(std::vector<std::string> files, LineOptions options, std::size_t readSize) :
    files_(std::move(files)), options_(std::move(options)), readSize_(readSize) {
    // With no files given, a single "-" is read.
    if (files_.empty()) files_.emplace_back("-");
}

PositionReader::~PositionReader() = default;

// Bytes of finished files are kept in bytesBefore_, because each file's reader is dropped at its
// end.
std::uint64_t PositionReader::bytesRead() const { return bytesBefore_ + (reader_ ? reader_->bytesRead() : 0); }

InputPiece PositionReader::fail(std::string what, int systemError) {
    // Setting done_ makes every later call to next return a default piece.
    done_ = true;
    InputPiece piece;
    piece.kind = InputPieceKind::failure;
    piece.failure = CommandFailure{std::move(what), systemError};
    return piece;
}

std::optional<InputPiece> PositionReader::openFile() {
    input_ = std::make_unique<InputFile>(pathFromArgument(files_[current_]));
    if (!isOpen(input_->handle())) return fail("cannot open " + files_[current_], input_->errorCode());
    reader_ = std::make_unique<LineBlockReader>(input_->handle(), readSize_);
    // Each file settles its own format and marks its own first piece.
    settled_ = false;
    fileStarted_ = false;
    return std::nullopt;
}

// The line that settles the format: a comment is handed out as it is; a header or the
// first line of data settles it.
InputPiece PositionReader::settle() {
    // This is kept before the line is taken, so that a data line can be handed out together with
    // the lines after it.
    const std::string_view before = pending_.rest();
    const TextLine line = pending_.next();
    InputPiece piece;
    piece.text = line.text;
    piece.lineEnd = line.end;
    // A comment leaves the format unsettled, so the next call tries the line after it.
    if (isCommentLine(line.text)) {
        piece.kind = InputPieceKind::comment;
        return piece;
    }
    SettledFormat settled = settleFormat(line.text, options_);
    if (!settled.error.empty()) return fail(files_[current_] + ": " + settled.error, 0);
    // Decided from the lines of this first read: whatever the file holds further on is
    // written as it is decided here, so that every line of a file agrees.
    settled.format.decimalComma = writesDecimalCommas(settled.header ? pending_.rest() : before, settled.format);
    // Each file adds one format, and every piece of that file points at it.
    formats_.push_back(settled.format);
    settled_ = true;
    piece.format = &formats_.back();
    if (settled.header) {
        piece.kind = InputPieceKind::header;
        return piece;
    }
    // A line of data: handed out with the lines after it.
    piece.kind = InputPieceKind::lines;
    piece.text = before;
    piece.lineEnd = {};
    // Emptying pending_ makes the next call read a new block.
    pending_ = LineSplitter(std::string_view());
    return piece;
}

InputPiece PositionReader::next() {
    for (;;) {
        if (done_) return InputPiece{};
        InputPiece piece;
        if (!pending_.empty()) {
            if (settled_) {
                piece.kind = InputPieceKind::lines;
                // The rest of the read is not split into lines here; all of it goes out as one
                // piece.
                piece.text = pending_.rest();
                piece.format = &formats_.back();
                pending_ = LineSplitter(std::string_view());
            } else {
                piece = settle();
            }
        } else {
            if (!reader_) {
                if (current_ == files_.size()) {
                    done_ = true;
                    return piece;
                }
                // A file that cannot be opened ends the whole stream, including any files after
                // it.
                if (std::optional<InputPiece> failed = openFile()) return *failed;
            }
            const LinePiece read = reader_->next();
            // The mark flag is taken after each read, so it is known by the time the file's first
            // piece is handed out.
            fileMark_ = reader_->startedWithMark();
            if (read.kind == PieceKind::readError) return fail("cannot read " + files_[current_], reader_->errorCode());
            if (read.kind == PieceKind::lines) {
                pending_ = LineSplitter(read.bytes);
                // Looping back lets the pending_ branch above handle the new block.
                continue;
            }
            if (read.kind == PieceKind::longLine) {
                piece.kind = InputPieceKind::longLine;
                piece.text = read.bytes;
                piece.lineEnd = read.lineEnd;
                piece.lastPart = read.lastPart;
                // Parts of a long line read before the format is settled carry no format.
                piece.format = settled_ ? &formats_.back() : nullptr;
            } else {
                // Any other kind is taken as the end of the file. Its reader is dropped so that
                // the next call opens the next file.
                piece.kind = InputPieceKind::fileEnd;
                bytesBefore_ += reader_->bytesRead();
                reader_.reset();
                input_.reset();
                piece.anotherFollows = current_ + 1 < files_.size();
            }
        }
        if (piece.kind == InputPieceKind::failure) return piece;
        // This is true only for the first piece handed out since openFile reset fileStarted_.
        piece.startsFile = !std::exchange(fileStarted_, true);
        piece.byteOrderMark = piece.startsFile && fileMark_;
        pieceFile_ = current_;
        // current_ advances only after pieceFile_ is set, so a fileEnd piece still names the file
        // it ends.
        if (piece.kind == InputPieceKind::fileEnd) ++current_;
        return piece;
    }
}

PositionStream::PositionStream(const std::string& file, const LineOptions& options) : reader_({file}, options) {}

bool PositionStream::next(PositionBlock& block) {
    for (;;) {
        const InputPiece piece = reader_.next();
        // This is how many messages may still be shown. With 18 bad lines so far, 2 more may be
        // shown; with 25, min caps the count at 20 and none are.
        const std::size_t messageLimit = LINE_MESSAGES_SHOWN - std::min<std::uint64_t>(badLines_, LINE_MESSAGES_SHOWN);
        switch (piece.kind) {
        case InputPieceKind::comment:
        // A comment or header line gives no positions, so only the line number moves on.
        case InputPieceKind::header: ++nextLine_; continue;
        // A file end gives no block, so reading goes on to the next piece.
        case InputPieceKind::fileEnd: continue;
        case InputPieceKind::end: return false;
        case InputPieceKind::failure: failure_ = piece.failure; return false;
        case InputPieceKind::lines: readPositionBlock(piece.text, nextLine_, *piece.format, messageLimit, block); break;
        case InputPieceKind::longLine: {
            // Only the last part of an overlong line produces a block, so the line counts once
            // however many parts it came in.
            if (!piece.lastPart) continue;
            readPositionBlock({}, nextLine_, LineFormat{}, 0, block);
            block.badLines = 1;
            PositionLine tooLong;
            tooLong.fault = LineFault::tooLong;
            // The message is kept only while messageLimit still allows one.
            if (messageLimit > 0) block.messages.push_back(LineMessage{nextLine_, describeLineFault(tooLong, {})});
            ++nextLine_;
            break;
        }
        }
        // Line numbers for the next block follow on from this block's lines.
        nextLine_ += block.lines.size();
        badLines_ += block.badLines;
        return true;
    }
}

}  // namespace geoidbatch
