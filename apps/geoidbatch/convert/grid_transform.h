#pragma once
// What conversion does to a grid between reading and writing. Nodes are only moved,
// copied or left out, never recomputed: every node of the result has the bits of a
// node of the source.

#include <string>

#include "grid_io/grid_files.h"

namespace geoidbatch {

/// Whether the grid's columns go once around the globe: columnCount x lonSpacing is 360
/// (to a millionth of a spacing), or one column more, the last repeating the first.
bool spansAllLongitudes(const GridHeader& header);

/// Moves the grid's longitudes onto 0..360, where the batch run compares them (it adds 360
/// to a negative longitude): a grid that spans all longitudes is rotated so that its
/// first column is the first at or east of 0 (a repeated last column is dropped); a grid
/// wholly west of 0 moves by whole turns. A grid that crosses 0 without spanning all
/// longitudes cannot be moved; `warning` then says what the batch run will not reach.
NodeGrid onEastLongitudes(NodeGrid grid, std::string& warning);

/// For a grid on 0..360 that spans all longitudes: adds copies of columns on both sides,
/// enough that every longitude 0 <= lon <= 360 is covered and fitted with a 6x6 window,
/// and, across each pole the grid reaches to within a spacing, rows reflected through the
/// pole (latitude -90 - d at longitude L takes the node of -90 + d at L + 180; alike at
/// the north), enough that the pole itself is covered and fitted with a 6x6 window.
/// Throws GridFileError for a grid that does not span all longitudes, whose columns do not
/// map onto L + 180, or whose rows do not reflect onto rows.
NodeGrid wrapGlobal(const NodeGrid& grid, std::string& warning);

/// A region to keep, in degrees, bounds included.
struct Box {
    double southLat = 0;
    double northLat = 0;
    double westLon = 0;
    double eastLon = 0;
};

/// The rows and columns whose nodes lie inside `box`. Box longitudes are compared as the
/// batch run compares them, a negative one moved up by 360. Throws GridFileError when no
/// node lies inside, or when the box is inverted.
NodeGrid cutBox(const NodeGrid& grid, const Box& box);

}  // namespace geoidbatch
