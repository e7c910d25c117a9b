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

#include "grid_files.h"
#include "grid_interpolation.h"

/// Exactly this decimal, not the full-precision 180/pi: results are compared to the bit.
inline constexpr double RADIANS_TO_DEGREES = 57.29577951308;
/// Written for a position that no grid covers; prints as " 999.999".
inline constexpr double NO_GRID_VALUE = 999.999;
inline constexpr std::size_t MESSAGE_CAPACITY = 320;

/// How a run ended: the exit status, and a one-line message for a person when it failed
/// (empty otherwise).
struct RunOutcome {
    int exitStatus = 0;
    char message[MESSAGE_CAPACITY] = {};
};

/// The geographic position in degrees that an input pair in radians stands for: both
/// scaled, and a negative longitude moved up by 360.
struct Position {
    double lat = 0;
    double lon = 0;
};
Position positionInDegrees(double latRadians, double lonRadians);

/// Whether the grid of `entry` covers the position, in degrees.
bool gridCovers(const GridEntry& entry, Position position);

/// Finds the first covering grid and locates the position in it; gridIndex stays -1 when
/// no grid covers it, and the position then gets NO_GRID_VALUE.
LocatedCell locatePosition(const GridTable& table, Position position);

/// One whole run in the working directory.
RunOutcome runBatch();
