#pragma once
// Grid geometry: the one place that knows what area a grid spans and serves, whether it
// goes round the globe or reaches a pole, which nodes the 3x3 fit can read, how many
// more rows and columns give a position the full 6x6 window, and where the nodes of
// those margins come from. `grids --check` and `convert` both ask these functions, so the
// check advises only what conversion then does.
//
// Angles are degrees, longitudes east-positive; nodes are counted from 0 (NodeIndex).
// Nothing here throws.

#include <cstdint>
#include <optional>

#include "geoidbatch/grid_header.h"

#include "engine/longitudes.h"
#include "format/grid_format.h"

namespace geoidbatch {

/// A position in degrees.
struct LatLon {
    double lat = 0;
    double lon = 0;
};

/// A node of a grid, counted from 0 at the south-west node, rows northward and columns
/// eastward, as every index outside the file format counts; it may lie outside the grid.
struct NodeIndex {
    std::int64_t row = 0;
    std::int64_t column = 0;
};

/// The area a grid spans: its outermost rows and columns.
GridExtent spannedExtent(const GridEntry& entry);

/// The area a grid serves: one spacing less on every side. These are the very bounds the
/// coverage test compares with.
GridExtent coveredExtent(const GridEntry& entry);

/// The coverage test along each axis apart: whether `covered` (a grid's coveredExtent)
/// holds the latitude, or the longitude, boundary included. Not a number is never covered.
inline bool coversLatitude(const GridExtent& covered, double lat) {
    return covered.southLat <= lat && lat <= covered.northLat;
}
inline bool coversLongitude(const GridExtent& covered, double lon) {
    return covered.westLon <= lon && lon <= covered.eastLon;
}

/// The coverage test: whether `covered` holds the position, on both axes.
inline bool covers(const GridExtent& covered, const LatLon& position) {
    return coversLatitude(covered, position.lat) && coversLongitude(covered, position.lon);
}

/// The largest area that two covered areas share, the second's longitudes moved by a
/// whole turn, or none, to meet the first's (as the library matches a longitude with a
/// grid on another convention); nothing when they share none.
std::optional<GridExtent> largestSharedArea(const GridExtent& first, const GridExtent& second);

/// The columns of one turn: columnCount when columnCount spacings make 360 (to a
/// millionth of a spacing), columnCount - 1 when one column more repeats the first; 0 for
/// a grid that does not go round the globe.
std::int32_t columnsPerTurn(const GridHeader& header);

/// Whether the grid's columns go once round the globe (columnsPerTurn is not 0).
bool spansAllLongitudes(const GridHeader& header);

enum class Pole : std::uint8_t { south, north };

/// Whether the grid's outermost row on that side lies within one spacing of the pole:
/// rows reflected across the pole can then extend it.
bool reachesPole(const GridHeader& header, Pole pole);

/// Whether `covered` holds every longitude from 0 to 360.
bool coversEveryLongitude(const GridExtent& covered);

/// Whether `covered` holds the pole's latitude.
bool coversPole(const GridExtent& covered, Pole pole);

/// A node of the 3x3 window is usable only within +-DATA_LIMIT; NaN never is.
inline constexpr double DATA_LIMIT = 99.999;

/// Whether a node may serve the 3x3 fit: within +-DATA_LIMIT once widened.
inline bool isUsableNode(float value) {
    const double widened = value;
    return widened >= -DATA_LIMIT && widened <= DATA_LIMIT;
}

/// The whole turns by which a grid that does not go round the globe moves to where
/// placedForTheBatchRun places its covered longitudes; 0 for one that does, or that
/// covers a turn or more.
double turnsForTheBatchRun(const GridHeader& header);

/// The longitudes of the grid's covered area at which the batch run finds no value in it:
/// it compares a longitude west of 0 as one a turn east, so covered longitudes west of 0
/// serve it only where the grid also covers their eastern equal. A strip west of 0 no
/// wider than the margin that gives longitude 0 itself the full 6x6 window is that
/// margin, not a miss. False when there is none; `missed` is then untouched.
bool longitudesTheBatchRunMisses(const GridEntry& entry, LongitudeSpan& missed);

/// Whether the 3x3 fit, the only one that tests nodes against DATA_LIMIT, can read node
/// `node`. It serves positions anchored on the last row or column but one, and reads the
/// nodes around the anchor: every node of the last three rows and columns.
bool quadraticFitReaches(const GridEntry& entry, const NodeIndex& node);

/// Rows and columns added on each side of a grid.
struct Padding {
    int south = 0;
    int north = 0;
    int west = 0;
    int east = 0;
};

/// More rows or columns than this on one side would mean a window far wider than six.
inline constexpr int MAX_PADDING = 16;

/// The header of the grid of the nodes from `first` to `last` of `header`'s grid
/// (indices outside the grid count on). Each bound is the engine's own node position,
/// index x spacing + origin.
GridHeader subgridHeader(const GridHeader& header, const NodeIndex& first, const NodeIndex& last);

/// How a grid extends beyond its own nodes with nodes of its own, as conversion fills
/// margins: a grid that goes round the globe repeats its columns every turn; across a
/// pole that it reaches, where its rows reflect onto rows and a turn has an even number of
/// columns, row -1 - k takes the row k + 1 beyond the pole's reflection, half a turn away.
class NodeSourcing {
public:
    explicit NodeSourcing(const GridHeader& source);

    /// The node of the source that `node` stands for, or nothing where it has none.
    std::optional<NodeIndex> sourceOf(const NodeIndex& node) const;

    const GridHeader& source() const { return source_; }
    std::int32_t columnsPerTurn() const { return turn_; }
    /// Whether rows reflect across the pole on that side.
    bool reflects(Pole pole) const { return pole == Pole::south ? reflectsSouth_ : reflectsNorth_; }

private:
    GridHeader source_;
    std::int32_t turn_ = 0;
    bool reflectsSouth_ = false;
    bool reflectsNorth_ = false;
    std::int64_t southOffset_ = 0;
    std::int64_t northOffset_ = 0;
};

/// The most rows or columns, up to MAX_PADDING, that `sourcing` can add on the `side` of
/// the block of its source's nodes from `first` to `last`.
int availablePadding(const NodeSourcing& sourcing, const NodeIndex& first, const NodeIndex& last, int Padding::*side);

/// The fewest rows or columns, within availablePadding, added on the `side` of that block
/// for which the engine covers `position` and fits it with the full 6x6 window; nothing
/// when none suffices.
std::optional<int> fewestPadding(const NodeSourcing& sourcing, const NodeIndex& first, const NodeIndex& last,
                                 int Padding::*side, const LatLon& position);

/// What `convert --global` does to a grid on 0..360 that goes round the globe: copies of
/// its columns on both sides and, across each pole it reaches, rows reflected through the
/// pole, each the fewest that give every longitude and the poles the full 6x6 window.
enum class WrapRefusal : std::uint8_t {
    none,                 ///< the grid can be wrapped
    notRoundTheGlobe,     ///< its columns and spacing make no whole turn
    oddColumnsPerTurn,    ///< rows reflect onto L + 180 only with an even number of columns a turn
    rowsDoNotReflect,     ///< across `pole`, rows do not fall onto rows
    tooFewRowsOrColumns,  ///< no number of copied columns or reflected rows gives `need` a 6x6 window
};
/// The place that wrapping could not give a 6x6 window.
enum class WrapNeed : std::uint8_t { longitude0, longitude360, southPole, northPole };
struct GlobalWrap {
    /// Why the grid cannot be wrapped, with what the refusal names: `pole` for
    /// rowsDoNotReflect, `need` for tooFewRowsOrColumns. The header's own columnCount and
    /// lonSpacing say why a grid is notRoundTheGlobe.
    WrapRefusal refusal = WrapRefusal::none;
    Pole pole = Pole::south;
    WrapNeed need = WrapNeed::longitude0;
    /// The poles the grid reaches: where it stops short of one, only its columns are
    /// wrapped there.
    bool reachesSouthPole = false;
    bool reachesNorthPole = false;
    Padding padding;
};

/// The wrap of `header`'s grid, or why there is none. The grid is taken with its first
/// column at or east of 0 and less than a spacing east of it, as conversion rotates it.
GlobalWrap planGlobalWrap(const GridHeader& header);

/// The nodes of a grid that serves every position of a box, as conversion cuts it: the
/// source's nodes inside the box (those within a millionth of a spacing of a bound
/// count as inside; a box between two node lines takes both), then on each side the
/// fewest rows or columns more that give the box's edge the full 6x6 window, as far as
/// the sourcing fills them. Longitudes are written where placedForTheBatchRun places the
/// box's.
enum class BoxRefusal : std::uint8_t {
    none,               ///< a grid can be cut
    notFinite,          ///< a bound is not a finite number
    southNorthOfNorth,  ///< the south latitude lies north of the north one
    noNodeInside,       ///< no node of the grid lies inside the box
};
struct BoxCut {
    /// Why no grid can be cut; none when one can.
    BoxRefusal refusal = BoxRefusal::none;
    /// The first node of the cut, in the sourcing's indices, and the cut's header.
    NodeIndex first;
    GridHeader header;
    /// Whether the cut covers every position of the box; false where the source ends
    /// too near it.
    bool coversBox = false;
};
BoxCut planBoxCut(const NodeSourcing& sourcing, const GridExtent& box);

/// For a grid that goes round the globe: its longitudes moved onto 0..360 by whole
/// turns, one turn of columns starting with `firstColumn` (counted from 0), whose
/// longitude, moved, is `westLon`: the least at or east of 0 (one within a millionth of a
/// spacing of 0 is 0).
struct TurnRotation {
    std::int64_t firstColumn = 0;
    double westLon = 0;
};
TurnRotation rotationOntoZero(const GridHeader& header);

}  // namespace geoidbatch
