// The floor for the heights benchmarks: reads lines from a file with the same
// reader as geoidbatch heights and writes each back with a constant field appended,
// through the same output buffer, with no parsing and no grid. The gap between this and
// geoidbatch heights is what reading positions, interpolating and formatting cost.

#include <cstring>
#include <string_view>

#include "io/platform.h"
#include "lines/line_blocks.h"
#include "text/text_buffer.h"

using namespace geoidbatch;

// bench_lines_floor FILE [JOINER [FIELD]]: FILE's lines with JOINER (default a blank) and
// FIELD (default 0.000) appended, on standard output.
int main(int argc, char** argv) {
    if (argc < 2) return 2;
    const FileHandle input = openFileForReading(argv[1]);
    if (!isOpen(input)) return 1;
    const char joiner = argc > 2 ? argv[2][0] : ' ';
    const std::string_view field = argc > 3 ? argv[3] : "0.000";
    LineBlockReader reader(input);
    TextBuffer text;
    for (;;) {
        const LinePiece piece = reader.next();
        if (piece.kind != PieceKind::lines) return piece.kind == PieceKind::endOfInput ? 0 : 1;
        for (LineSplitter lines(piece.bytes); !lines.empty();) {
            const TextLine line = lines.next();
            char* const start = text.room(line.text.size() + field.size() + 3);
            char* at = start;
            std::memcpy(at, line.text.data(), line.text.size());
            at += line.text.size();
            *at++ = joiner;
            std::memcpy(at, field.data(), field.size());
            at += field.size();
            std::memcpy(at, line.end.data(), line.end.size());
            at += line.end.size();
            text.commit(static_cast<std::size_t>(at - start));
        }
        const std::string_view bytes = text.view();
        if (!writeAll(standardOutput(), bytes.data(), bytes.size())) return 1;
        text.clear();
    }
}
