#pragma once
// The batch run: reads positions (latitude, longitude, radians) from "input.usr" in the
// working directory, takes each from the first grid that covers it, and writes one
// "%8.3f" value per position, ended by CR LF, to "output.usr".
//
// A grid covers a position that lies at least one node spacing inside its outermost rows
// and columns, the bounds included. A position no grid covers gets NO_GRID_VALUE.
// Missing input, missing grids or grids with unusable headers only reduce the work done:
// "output.usr" is still created or emptied and the run succeeds. Only a failure to write
// "output.usr" or to read "input.usr" fails the run.

#include <cstddef>
#include <optional>

#include "common/failure.h"

namespace geoidbatch {

/// How a run is carried out. Whatever the settings, a run writes the same bytes and ends
/// with the same outcome.
struct BatchSettings {
    /// Threads that read, interpolate and format; 1 is the plain single-threaded run.
    unsigned threads = 1;
    /// Bytes asked of "input.usr" per read, each read a chunk of the run's work.
    std::size_t readSize = std::size_t{256} << 10;
    /// The longest token (a run of bytes without white space) kept whole in one chunk;
    /// a longer one is read in pieces.
    std::size_t tokenLimit = std::size_t{64} << 10;
};

/// The settings of a run started without arguments: GEOIDBATCH_THREADS=N in the
/// environment sets the thread count (1 to 64); otherwise, or when it holds anything
/// else, one thread per hardware thread.
BatchSettings batchSettingsFromEnvironment();

/// One whole run in the working directory: nothing when it succeeded, else why it failed
/// ("cannot open output.usr", "cannot write output.usr" or "cannot read input.usr", with
/// the system's reason read when that step failed).
std::optional<CommandFailure> runBatch(const BatchSettings& settings = batchSettingsFromEnvironment());

}  // namespace geoidbatch
