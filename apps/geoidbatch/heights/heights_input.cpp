/*
 * Cuts the input files, one after another, into chunks for the heights pipeline. Each call to next
 * clears the chunk and fills it with one piece from the current file's LineBlockReader: comments
 * and a header written straight into the chunk's text, part of a line too long to hold, a run of
 * data lines, or an end-of-file marker. Between calls, HeightsInput keeps the file index, the open
 * reader, whether the layout is settled, whether a long line is in progress, and the bytes of
 * earlier files. The first failure is stored and ends the sequence.
 */
#include "heights/heights_input.h"

#include "common/grid_source.h"
#include "lines/line_fields.h"
#include "common/system_reason.h"

namespace geoidbatch {

// Resets the chunk so a reused one carries no file name, lines, prefix text or flags from its
// previous use.
void HeightsChunk::clear() {
    fileName.clear();
    startsFile = false;
    lines.clear();
    file = nullptr;
    prefixLines = 0;
    prefixCounts = LineCounts{};
    prefixMessages.clear();
    endsFile = false;
    lineEndAfter = false;
    text.clear();
    outcome = BlockOutcome{};
}

HeightsInput::HeightsInput(const std::vector<std::string>& files, const LineOptions& lineOptions,
                           const HeightsFormat& format, const GridSet& grids, std::size_t readSize)
    : files_(files), lineOptions_(lineOptions), format_(format), grids_(grids), readSize_(readSize) {}

bool HeightsInput::openNextFile(HeightsChunk& chunk) {
    // nextFile_ is advanced only at end of input, so a file that fails to open is not passed over.
    const std::string& name = files_[nextFile_];
    input_ = std::make_unique<InputFile>(pathFromArgument(name));
    if (!isOpen(input_->handle())) {
        failure_ = "cannot open " + name + ": " + systemReason(input_->errorCode());
        return false;
    }
    reader_ = std::make_unique<LineBlockReader>(input_->handle(), readSize_);
    settled_ = false;
    inLongLine_ = false;
    readSomething_ = false;
    chunk.startsFile = true;
    return true;
}

void HeightsInput::takeLongLinePart(const LinePiece& piece, HeightsChunk& chunk) {
    // Passed through as it comes, never held whole.
    if (!inLongLine_) {
        inLongLine_ = true;
        ++chunk.prefixCounts.positions;
        ++chunk.prefixCounts.badLines;
        chunk.prefixMessages.push_back(LineMessage{1, "line longer than " + std::to_string(MAX_LINE_LENGTH) + " bytes"});
    }
    if (!format_.only) chunk.text.append(piece.bytes);
    if (piece.lastPart) {
        // Before the layout is settled, the joiner comes from the delimiter option, with
        // whitespace by default.
        const char joiner = settled_ ? layouts_.back().layout.joiner
                                     : delimiterCharacter(lineOptions_.delimiter.value_or(Delimiter::whitespace));
        if (!format_.only) chunk.text.append(std::string_view(&joiner, 1));
        appendNoValue(format_, joiner, "bad-line", chunk.text);
        chunk.text.append(piece.lineEnd);
        inLongLine_ = false;
        // The line counts only once its last part has passed.
        ++chunk.prefixLines;
    }
}

bool HeightsInput::settleLayout(std::string_view& lines, HeightsChunk& chunk) {
    // Comments, then the line that settles the layout: a header, or the first data.
    while (!settled_ && !lines.empty()) {
        const std::string_view before = lines;
        const TextLine line = takeLine(lines);
        if (isCommentLine(line.text)) {
            // A comment keeps its own line end.
            if (!format_.only) chunk.text.append(std::string_view(line.text.data(), line.text.size() + line.end.size()));
            ++chunk.prefixLines;
            continue;
        }
        const LayoutOutcome settled = geoidbatch::settleLayout(line.text, lineOptions_);
        if (!settled.error.empty()) {
            failure_ = chunk.fileName + ": " + settled.error;
            return false;
        }
        FileLayout& file = layouts_.emplace_back();
        file.name = chunk.fileName;
        file.layout = settled.layout;
        for (const std::filesystem::path& name : distinctGridNames(grids_)) {
            // Names are quoted by the file's delimiter so that a name containing it stays one
            // field.
            file.reportNames.push_back(quotedField(fileNameForMessages(name), file.layout.delimiter));
        }
        settled_ = true;
        if (settled.header) {
            if (!format_.only) {
                chunk.text.append(line.text);
                chunk.text.append(std::string_view(&file.layout.joiner, 1));
                chunk.text.append(appendedColumnNames(format_, file.layout.joiner));
                chunk.text.append(line.end);
            }
            ++chunk.prefixLines;
        } else {
            // A first data line is put back so that next hands it on as data.
            lines = before;
        }
    }
    return true;
}

bool HeightsInput::next(HeightsChunk& chunk) {
    chunk.clear();
    for (;;) {
        if (!reader_) {
            // A stored failure stops the sequence even with files left.
            if (nextFile_ == files_.size() || !failure_.empty()) return false;
            if (!openNextFile(chunk)) return false;
        }
        chunk.fileName = files_[nextFile_];
        const LinePiece piece = reader_->next();
        // The count includes earlier files so progress grows across the whole input.
        chunk.bytesRead = bytesBefore_ + reader_->bytesRead();
        if (piece.kind == PieceKind::readError) {
            failure_ = "cannot read " + files_[nextFile_] + ": " + systemReason(reader_->errorCode());
            return false;
        }
        if (piece.kind == PieceKind::endOfInput) {
            bytesBefore_ += reader_->bytesRead();
            // A last line without a line end is not run into the next file's first.
            chunk.endsFile = true;
            // Only when this file gave any piece and another file follows.
            chunk.lineEndAfter = readSomething_ && nextFile_ + 1 < files_.size();
            reader_.reset();
            input_.reset();
            ++nextFile_;
            return true;
        }
        readSomething_ = true;
        if (piece.kind == PieceKind::longLine) {
            takeLongLinePart(piece, chunk);
            return true;
        }
        std::string_view rest = piece.bytes;
        if (!settleLayout(rest, chunk)) return false;
        if (!rest.empty()) {
            chunk.lines.assign(rest);
            chunk.file = &layouts_.back();
        }
        return true;
    }
}

}  // namespace geoidbatch
