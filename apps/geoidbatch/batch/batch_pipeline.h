#pragma once
// The positions of a run, from the bytes of "input.usr" to the lines of "output.usr", on
// one thread or several. The reader's chunks go through an OrderedPipeline: each chunk's
// numbers are read on their own; then, one chunk at a time in input order, a chunk learns
// whether its first number completes a pair begun before it and whether the reading
// stopped before it; then its pairs are interpolated and formatted, and its text is
// written in input order. On one thread every step runs on the calling thread, one chunk
// after another; on more the bytes, the status and the message are the same.

#include "geoidbatch/grid_set.h"

#include "batch/input_reader.h"
#include "batch/output_writer.h"

namespace geoidbatch {

/// Reads the pairs of `reader` up to the end of the input or the first thing that is not
/// a number, and writes one line for each through `writer` until a write fails, on
/// `threads` threads (OrderedPipeline). The system's reason for the failed read that ended
/// the input, 0 when none did or the reading had stopped before it.
int processPositions(const GridSet& grids, ChunkReader& reader, OutputWriter& writer, unsigned threads);

}  // namespace geoidbatch
