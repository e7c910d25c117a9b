#pragma once
// What the batch run's single-threaded and threaded paths share.

#include <cstddef>

#include "batch/batch_run.h"
#include "geoidbatch/grid_set.h"
#include "io/number_reader.h"
#include "io/output_writer.h"
#include "io/platform.h"

namespace geoidbatch {

/// Pairs are read, interpolated and written a chunk at a time: large enough that a bulk
/// query runs at full speed, small enough to stay in the cache.
inline constexpr std::size_t PAIR_CHUNK = 4096;

/// The run's own storage, allocated once: the input and output blocks and one chunk of
/// pairs.
struct RunStorage {
    NumberReader reader;
    OutputWriter writer;
    double lat[PAIR_CHUNK];
    double lon[PAIR_CHUNK];
    double values[PAIR_CHUNK];
    Status statuses[PAIR_CHUNK];
};

/// A latitude read without its longitude yet.
struct PendingNumber {
    bool present = false;
    double value = 0;
};

/// Options of every bulk query of the run: its own degrees and longitude rule, one thread
/// per call.
QueryOptions batchQueryOptions();

/// Reads the remaining pairs from storage.reader (the first one completing `pending`),
/// and writes one line per pair, until the input ends or a write fails.
void processPositions(const GridSet& grids, RunStorage& storage, PendingNumber pending);

/// The same for the whole input on `settings.threads` threads: reading, parsing,
/// interpolating and formatting in chunks, written in input order. Writes what the
/// single-threaded path writes, and leaves the same read error in
/// storage.reader.readErrorCode. False, having read nothing, when the threads cannot
/// be started.
bool processPositionsInThreads(const GridSet& grids, RunStorage& storage, FileHandle input,
                               const BatchSettings& settings);

}  // namespace geoidbatch
