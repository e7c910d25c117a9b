#include "heights/heights_chunks.h"

#include <utility>

#include "common/byte_order_mark.h"

namespace geoidbatch {

void HeightsChunk::clear() {
    fileName.clear();
    startsFile = false;
    lines.clear();
    format = nullptr;
    prefixLines = 0;
    prefixCounts = LineCounts{};
    prefixMessages.clear();
    endsFile = false;
    anotherFollows = false;
    text.clear();
    lineCount = 0;
    counts = LineCounts{};
    messages.clear();
}

void HeightsChunks::takeLongLinePart(const InputPiece& piece, HeightsChunk& chunk) {
    if (!inLongLine_) {
        inLongLine_ = true;
        ++chunk.prefixCounts.badLines;
        PositionLine tooLong;
        tooLong.fault = LineFault::tooLong;
        chunk.prefixMessages.push_back(LineMessage{chunk.prefixLines + 1, describeLineFault(tooLong, {})});
    }
    const char joiner = piece.format != nullptr
                            ? piece.format->joiner
                            : delimiterCharacter(reader_.options().delimiter.value_or(Delimiter::whitespace));
    writeLongLinePart(piece.text, piece.lastPart, piece.lineEnd, joiner, format_, chunk.text);
    if (piece.lastPart) {
        inLongLine_ = false;
        ++chunk.prefixLines;
    }
}

bool HeightsChunks::next(HeightsChunk& chunk) {
    chunk.clear();
    for (;;) {
        if (failure_) return false;
        const InputPiece piece = reader_.next();
        if (piece.kind == InputPieceKind::failure) {
            failure_ = piece.failure;
            return false;
        }
        // A file's end ends its chunk, so that a chunk holds the lines of one file.
        if (piece.kind == InputPieceKind::end) return false;
        if (piece.startsFile) chunk.startsFile = true;
        // A byte-order mark that began the input begins the output: spreadsheets take the
        // text for UTF-8 by it. Further files' marks would fall inside the output.
        if (std::exchange(firstPiece_, false) && piece.byteOrderMark && !format_.only) {
            chunk.text.append(BYTE_ORDER_MARK);
        }
        chunk.fileName = reader_.fileName();
        chunk.bytesRead = reader_.bytesRead();
        switch (piece.kind) {
        case InputPieceKind::comment:
            writeCommentLine(piece, format_, chunk.text);
            ++chunk.prefixLines;
            break;
        case InputPieceKind::header:
            writeHeaderLine(piece, format_, chunk.text);
            ++chunk.prefixLines;
            break;
        case InputPieceKind::lines:
            chunk.lines.assign(piece.text);
            chunk.format = piece.format;
            return true;
        case InputPieceKind::longLine: takeLongLinePart(piece, chunk); return true;
        case InputPieceKind::fileEnd:
            chunk.endsFile = true;
            chunk.anotherFollows = piece.anotherFollows;
            return true;
        case InputPieceKind::end:
        case InputPieceKind::failure: break;
        }
        // Comments and a header gather in one chunk up to a read's worth.
        if (chunk.text.size() >= LINE_READ_SIZE) return true;
    }
}

}  // namespace geoidbatch
