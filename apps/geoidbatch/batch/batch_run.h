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

#include "geoidbatch/grid_set.h"

namespace geoidbatch {

inline constexpr const char* INPUT_FILE_NAME = "input.usr";
inline constexpr const char* OUTPUT_FILE_NAME = "output.usr";

/// Written for a position that no grid covers; prints as " 999.999".
inline constexpr double NO_GRID_VALUE = 999.999;
/// Written where the 3x3 fit met an unusable node; prints as "1000.000". Four nines
/// after the point, not the three of NO_GRID_VALUE.
inline constexpr double NO_DATA_VALUE = 999.9999;
inline constexpr std::size_t MESSAGE_CAPACITY = 320;

/// How a run is carried out. Whatever the settings, a run writes the same bytes and ends
/// with the same status and message.
struct BatchSettings {
    /// Threads that read, interpolate and format; 1 is the plain single-threaded run.
    unsigned threads = 1;
    /// Bytes asked of "input.usr" per read; when threads share the run, each read is a
    /// chunk of their work.
    std::size_t readSize = std::size_t{256} << 10;
    /// When threads share the run: the longest token kept whole across reads. A longer
    /// one (no number comes near) hands the rest of the input to the plain reading.
    std::size_t tokenLimit = std::size_t{64} << 10;
};

/// The settings of a run started without arguments: GEOIDBATCH_THREADS=N in the
/// environment sets the thread count (1 to 64); otherwise, or when it holds anything
/// else, one thread per hardware thread.
BatchSettings batchSettingsFromEnvironment();

/// How a run ended: the exit status, and a one-line message for a person when it failed
/// (empty otherwise).
struct RunOutcome {
    int exitStatus = 0;
    char message[MESSAGE_CAPACITY] = {};
};

/// The geographic position in degrees that an input pair in radians stands for: both
/// scaled, and a negative longitude moved up by 360, once.
struct Position {
    double lat = 0;
    double lon = 0;
};
Position positionInDegrees(double latRadians, double lonRadians);

/// What a line of "output.usr" shows for a height: its value, or the flag value that
/// stands for its status.
double outputValue(double value, Status status);

/// One whole run in the working directory.
RunOutcome runBatch(const BatchSettings& settings = batchSettingsFromEnvironment());

}  // namespace geoidbatch
