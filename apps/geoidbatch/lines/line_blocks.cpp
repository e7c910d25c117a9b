/*
 * Hands out input text as views into one buffer, where unread bytes lie between begin_ and end_.
 * fill() first slides those bytes to the front and then appends at most readSize_ new bytes. On
 * its first call next() skips a byte-order mark. After that, each call returns every whole line
 * the buffer holds as one piece or, once unfinished text grows past MAX_LINE_LENGTH + 1 bytes, the
 * next part of that long line. InputFile only opens the input a reader is built on, or takes
 * standard input.
 */
#include "lines/line_blocks.h"

#include <cstring>
#include <optional>

#include "common/byte_order_mark.h"

namespace geoidbatch {

InputFile::InputFile(const std::filesystem::path& name) :
    handle_(name == "-" ? standardInput() : openFileForReading(name)), standard_(name == "-") {
    if (!isOpen(handle_)) errorCode_ = lastSystemError();
}

InputFile::~InputFile() {
    // Reading is over; a failure to close an input loses nothing.
    if (!standard_ && isOpen(handle_)) static_cast<void>(closeFile(handle_));
}

// Text left unconsumed before a fill is at most MAX_LINE_LENGTH + 1 bytes, since longer text turns
// into long-line parts, so capacity_ - end_ stays at least readSize_ + 1 and a full read always
// fits.
LineBlockReader::LineBlockReader(FileHandle file, std::size_t readSize) :
    file_(file),
    readSize_(readSize > 0 ? readSize : 1),
    capacity_(MAX_LINE_LENGTH + 2 + readSize_),
    buffer_(new char[capacity_]) {}

bool LineBlockReader::fill() {
    // Sliding the kept bytes to the front keeps a partial line contiguous with what the read
    // appends.
    if (begin_ > 0) {
        std::memmove(buffer_.get(), buffer_.get() + begin_, end_ - begin_);
        end_ -= begin_;
        begin_ = 0;
    }
    std::size_t room = capacity_ - end_;
    if (room > readSize_) room = readSize_;
    const std::int64_t got = readSome(file_, buffer_.get() + end_, room);
    if (got < 0) {
        errorCode_ = lastSystemError();
        return false;
    }
    // A zero-byte read marks the end; ended_ then lets a trailing CR count as a line end.
    if (got == 0) ended_ = true;
    end_ += static_cast<std::size_t>(got);
    bytesRead_ += static_cast<std::uint64_t>(got);
    return true;
}

LinePiece LineBlockReader::next() {
    // A read error sticks: every later call reports it again without reading.
    if (errorCode_ != 0) return LinePiece{PieceKind::readError, {}, false, {}};
    if (!started_) {
        // Read until the start is known to be a byte-order mark or not.
        while (end_ < BYTE_ORDER_MARK.size() && !ended_) {
            if (!fill()) return LinePiece{PieceKind::readError, {}, false, {}};
        }
        if (byteOrderMarkAt({buffer_.get(), end_}) == MarkAtStart::present) {
            begin_ = BYTE_ORDER_MARK.size();
            startedWithMark_ = true;
        }
        started_ = true;
    }
    for (;;) {
        const std::string_view data(buffer_.get() + begin_, end_ - begin_);
        if (inLongLine_) {
            if (const std::optional<LinePiece> part = takeLongLinePart(data)) return *part;
        } else {
            const std::size_t past = pastLastLineEnd(data);
            if (past > 0) {
                begin_ += past;
                return LinePiece{PieceKind::lines, data.substr(0, past), false, {}};
            }
            if (ended_) {
                // A default LinePiece is endOfInput, and it comes back on this and every later
                // call.
                if (data.empty()) return LinePiece{};
                begin_ = end_;
                return LinePiece{PieceKind::lines, data, false, {}};
            }
            // The + 1 leaves room for a line of exactly MAX_LINE_LENGTH bytes whose CR is still
            // held back.
            if (data.size() > MAX_LINE_LENGTH + 1) {
                inLongLine_ = true;
                continue;
            }
        }
        if (!fill()) return LinePiece{PieceKind::readError, {}, false, {}};
    }
}

std::size_t LineBlockReader::pastLastLineEnd(std::string_view data) const {
    // For "a\nb\r" not yet ended, the final CR is passed over and 2 is returned, leaving "b\r" for
    // a later piece.
    for (std::size_t k = data.size(); k > 0; --k) {
        const char c = data[k - 1];
        if (c == '\n') return k;
        // A CR at the very end may be the first half of a CR LF that the next read completes.
        if (c == '\r' && (ended_ || k < data.size())) return k;
    }
    return 0;
}

std::optional<LinePiece> LineBlockReader::takeLongLinePart(std::string_view data) {
    const std::size_t stop = data.find_first_of("\r\n");
    const bool found = stop != std::string_view::npos;
    const bool heldBack = found && stop + 1 == data.size() && data[stop] == '\r' && !ended_;
    if (found && !heldBack) {
        // A lone CR is a line end of its own, and CR LF is taken as one two-byte end.
        const bool crlf = data[stop] == '\r' && stop + 1 < data.size() && data[stop + 1] == '\n';
        const std::size_t endLength = crlf ? 2 : 1;
        begin_ += stop + endLength;
        inLongLine_ = false;
        return LinePiece{PieceKind::longLine, data.substr(0, stop), true, data.substr(stop, endLength)};
    }
    if (ended_) {
        begin_ = end_;
        inLongLine_ = false;
        return LinePiece{PieceKind::longLine, data, true, {}};
    }
    // A CR at the end is held back: it may be the start of a line end.
    const std::size_t give = heldBack ? data.size() - 1 : data.size();
    // Nothing, or only a held-back CR, is left, so more must be read before anything is handed
    // out.
    if (give == 0) return std::nullopt;
    begin_ += give;
    return LinePiece{PieceKind::longLine, data.substr(0, give), false, {}};
}

}  // namespace geoidbatch
