#pragma once
// The value of one grid at one position: locating the position's cell, choosing the
// window, reading the window's nodes from the grid file, and fitting them with the
// natural cubic spline (6x6 or 4x4 nodes) or the 3x3 biquadratic fit.
//
// Every operation is carried out in IEEE double precision and rounded to double; the
// values named float are held in single precision on purpose and widened exactly before
// any arithmetic. The order and grouping of operations is part of the contract: results
// are compared bit for bit. Nothing here throws, allocates or keeps state between calls.

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <span>

#include "geoidbatch/height.h"

#include "engine/fit_kernels.h"
#include "engine/grid.h"
#include "engine/grid_geometry.h"
#include "engine/lane_sets.h"

namespace geoidbatch {

/// Added before truncation when locating a row or a column. The 1 is the batch run's
/// arithmetic, which counts rows and columns from 1 (the count then less one is the
/// index from 0); the further hundredth anchors a position that lies within a hundredth of a
/// cell short of a node line on that line, with a small negative fraction. A coordinate
/// converted from radians rarely lands exactly on a node line: one a rounding error short
/// of it is anchored, and so windowed, as one exactly on it. The same hundredth makes the
/// strip along the northern and eastern limit of coverage the 3x3 fit's.
inline constexpr double INDEX_BIAS = 1.01;

/// Where a position falls in a grid. The anchor (rowIndex, columnIndex), counted from 0
/// at the south-west node, as NodeIndex counts, is the node at or south-west of the position, except within
/// 0.01 of a cell of the next node row or column, which then anchors with a small
/// negative fraction. Fractions are in units of the spacing, between -0.01 and 0.99, and
/// always come row first, as the indices do.
struct CellLocation {
    std::int32_t rowIndex = 0;
    std::int32_t columnIndex = 0;
    float rowFraction = 0;
    float columnFraction = 0;
};

/// A fitted value and how it came about: spline6, spline4 or quadratic3, or, with a
/// value that is no number, dataLimit (the 3x3 fit met an unusable node) or nanNode
/// (the spline fit gave NaN).
struct Fit {
    double value = 0;
    Status status = Status::outside;
};

/// The three ways a position is fitted, by where its anchor lies in the grid.
enum class WindowKind : std::uint8_t {
    spline6,     ///< 6x6 nodes: the anchor has two rows and columns of room beyond it
    spline4,     ///< 4x4 nodes: closer to an edge
    quadratic3,  ///< 3x3 nodes: the anchor is on the last row or column but one
};

/// Chooses the window for the anchor of `cell`; every anchor past the spline's room gets
/// the 3x3.
inline WindowKind chooseWindow(const GridEntry& entry, const CellLocation& cell) {
    const std::int64_t rowCount = entry.rowCount;
    const std::int64_t columnCount = entry.columnCount;
    const std::int32_t rowIndex = cell.rowIndex;
    const std::int32_t columnIndex = cell.columnIndex;
    const bool splineFits =
        1 <= rowIndex && rowIndex < rowCount - 2 && 1 <= columnIndex && columnIndex < columnCount - 2;
    if (!splineFits) return WindowKind::quadratic3;
    const bool sixFit = 2 <= rowIndex && rowIndex < rowCount - 3 && 2 <= columnIndex && columnIndex < columnCount - 3;
    return sixFit ? WindowKind::spline6 : WindowKind::spline4;
}

/// Where a position lies along one axis of a grid: the anchor's row or column, and the
/// fraction, as CellLocation has them. Each axis is located apart from the other.
struct AxisPlace {
    std::int32_t index = 0;
    float fraction = 0;
};

/// Truncation toward zero that saturates instead of overflowing; only an absurd header
/// can produce an index beyond 32 bits, and its nodes then read as missing.
inline std::int32_t truncateToIndex(double x) {
    if (x >= 2147483648.0) return INT32_MAX;
    if (!(x > -2147483649.0)) return INT32_MIN;
    return static_cast<std::int32_t>(x);
}

/// A grid's rows or columns: the first node line's coordinate and the spacing.
struct NodeLines {
    double first;
    double spacing;
};

/// Where `coordinate` lies among `lines`.
inline AxisPlace placeAmong(const NodeLines& lines, double coordinate) {
    const std::int32_t counted = truncateToIndex(((coordinate - lines.first) / lines.spacing) + INDEX_BIAS);
    // The count less one, exactly: every 32-bit count and its predecessor are doubles.
    const double linesBefore = static_cast<double>(counted) - 1.0;
    AxisPlace place;
    // A saturated count stays saturated: its nodes read as missing either way.
    place.index = counted == INT32_MIN || counted == INT32_MAX ? counted : counted - 1;
    place.fraction = static_cast<float>((coordinate - ((linesBefore * lines.spacing) + lines.first)) / lines.spacing);
    return place;
}

/// placeAmong for WIDTH coordinates, lane by lane: the same operations in the same order,
/// so that each lane gives placeAmong's index and fraction.
template <std::size_t WIDTH>
[[gnu::always_inline]] inline void placeAmongInLanes(const NodeLines& lines,
                                                     const typename Lanes<WIDTH>::Doubles& coordinate,
                                                     typename Lanes<WIDTH>::Int32s& index,
                                                     typename Lanes<WIDTH>::Floats& fraction) {
    using Doubles = typename Lanes<WIDTH>::Doubles;
    using Int32s = typename Lanes<WIDTH>::Int32s;
    const Doubles x = ((coordinate - lines.first) / lines.spacing) + INDEX_BIAS;
    // truncateToIndex
    const auto tooHigh = x >= 2147483648.0;
    const auto inRange = x > -2147483649.0;
    Doubles held;
    splat(held, -2147483648.0);
    choose(held, inRange, x);
    Doubles highest;
    splat(highest, 2147483647.0);
    choose(held, tooHigh, highest);
    const Int32s counted = __builtin_convertvector(held, Int32s);
    const Doubles linesBefore = __builtin_convertvector(counted, Doubles) - 1.0;
    // The count less one, or itself where saturated: one is taken off only where no lane
    // can overflow.
    const Int32s saturated = (counted == INT32_MIN) | (counted == INT32_MAX);
    index = counted - (~saturated & 1);
    fraction = __builtin_convertvector((coordinate - ((linesBefore * lines.spacing) + lines.first)) / lines.spacing,
                                       typename Lanes<WIDTH>::Floats);
}

/// Locates a latitude among the rows, or a longitude among the columns, of the grid
/// described by `entry`. An index that does not fit in 32 bits saturates.
inline AxisPlace placeLatitude(const GridEntry& entry, double lat) {
    return placeAmong(NodeLines{entry.southLat, entry.latSpacing}, lat);
}
inline AxisPlace placeLongitude(const GridEntry& entry, double lon) {
    return placeAmong(NodeLines{entry.westLon, entry.lonSpacing}, lon);
}

/// The cell of a position placed along both axes.
inline CellLocation cellAt(const AxisPlace& row, const AxisPlace& column) {
    return CellLocation{row.index, column.index, row.fraction, column.fraction};
}

/// Locates `position` in the grid described by `entry`: its latitude and its longitude.
inline CellLocation locateCell(const GridEntry& entry, const LatLon& position) {
    return cellAt(placeLatitude(entry, position.lat), placeLongitude(entry, position.lon));
}

/// The value of `grid` at the located `cell`. Precondition (the caller's coverage test):
/// the position lies at least one spacing inside the grid's outermost rows and columns.
/// The spline windows make no data-limit test; the 3x3 window tests every node against
/// DATA_LIMIT from south to north and west to east, and the first unusable one gives
/// dataLimit.
Fit interpolateCell(const Grid& grid, const CellLocation& cell);

/// A position located in one grid of a set: the serving grid's index, -1 when no grid
/// covers the position, and the position's cell in that grid.
struct ServingCell {
    int gridIndex = -1;
    CellLocation cell;
};

inline constexpr int MAX_CELL_BATCH = 16;

/// Whether two located positions have the same grid and anchor, and so the same window.
inline bool sameAnchor(const ServingCell& one, const ServingCell& other) {
    return one.gridIndex == other.gridIndex && one.cell.rowIndex == other.cell.rowIndex &&
           one.cell.columnIndex == other.cell.columnIndex;
}

/// The anchor of the last 6x6 window fitted and, once a position after it shares it, the
/// splines along the window's rows: its nodes and their second derivatives, which depend
/// on the anchor alone. Positions that follow one another in one grid cell (the cells of a
/// raster row, a sorted track) share them and only evaluate them at their own column. A
/// caller keeps one for each thread; it starts empty.
struct SixWindowRows {
    ServingCell anchor;        ///< of the last position fitted; its fractions are of no account
    bool made = false;         ///< whether nodes and derivatives hold the anchor's splines
    double nodes[6][6];        ///< nodes[window column][window row]
    double derivatives[6][6];  ///< of the spline along each window row, alike

    bool holds(const ServingCell& located) const { return sameAnchor(anchor, located); }
};

/// interpolateCell for up to MAX_CELL_BATCH cells at once: fits[k] is exactly its result
/// for cells[k] in grids[cells[k].gridIndex]; cells without a grid leave fits[k]
/// untouched. The 6x6 fits run side by side in the lanes of chosenLaneSet(), stage by
/// stage over the batch; every other fit is made one at a time. `recent` carries the
/// last 6x6 window's splines from one call to the next.
void interpolateCells(std::span<const Grid> grids, const ServingCell cells[], int count, Fit fits[],
                      SixWindowRows& recent);

/// interpolateCells in `set`, which must run here.
void interpolateCellsIn(LaneSet set, std::span<const Grid> grids, const ServingCell cells[], int count, Fit fits[],
                        SixWindowRows& recent);

/// The 6x6 fit in two parts, for positions that share a window and a column fraction
/// (those of one raster column within one grid row): what depends on the column, once,
/// then each position's row. Together they give exactly interpolateCell's 6x6 fit.
struct SixWindowColumn {
    double atColumn[MAX_SPLINE_NODES];               ///< the splines along the window's rows, at the column
    double derivatives[MAX_SPLINE_NODES];            ///< the second derivatives of the spline across them
    SplineInterval intervals[MAX_SPLINE_NODES - 1];  ///< of the spline across them
};

/// Prepares the column part for `located`, whose anchor chooseWindow gives spline6,
/// through `recent` as interpolateCells does.
void prepareSixWindowColumn(std::span<const Grid> grids, const ServingCell& located, SixWindowRows& recent,
                            SixWindowColumn& column);

/// Where a position lies on the spline across a SIZE x SIZE window's rows.
template <int SIZE>
float acrossRowsPoint(float rowFraction) {
    constexpr int HALF = SIZE / 2;
    return static_cast<float>(HALF + double{rowFraction});
}

/// A spline fit that gives no number is told apart from one that does, and gives the one
/// quiet NaN: which NaN the arithmetic yields where two meet depends on the order of the
/// operands in an instruction, which vector code may take otherwise than scalar code.
inline Fit splineFit(double value, WindowKind kind) {
    if (std::isnan(value)) return Fit{std::numeric_limits<double>::quiet_NaN(), Status::nanNode};
    return Fit{value, kind == WindowKind::spline6 ? Status::spline6 : Status::spline4};
}

/// The fit of a prepared column at `point` when it lies outside the nodes' intervals.
Fit sixWindowBeyondNodes(const SixWindowColumn& column, float point);

/// The fit at `rowFraction` in a prepared column: spline6, or nanNode. Inline: a lattice
/// calls it for every position.
inline Fit sixWindowAt(const SixWindowColumn& column, float rowFraction) {
    const float point = acrossRowsPoint<6>(rowFraction);
    const double at = point;
    if (!(at >= 1.0 && at < 6.0)) return sixWindowBeyondNodes(column, point);
    // Between two nodes, where splineValues would make the interval's parts itself.
    const int node = static_cast<int>(at);
    const auto i = static_cast<std::size_t>(node - 1);
    return splineFit(onSplineInterval(column.atColumn[i], column.intervals[i], static_cast<float>(at - node)),
                     WindowKind::spline6);
}

/// Asks for the nodes that any window around `cell` may read to be brought into the cache,
/// so that a caller locating positions ahead of interpolating them hides memory latency.
inline void prefetchWindow(const Grid& grid, const CellLocation& cell) {
    // Rows and columns from two before the anchor to three after it hold every window.
    prefetchNodeBlock<MAX_SPLINE_NODES>(grid,
                                        NodeIndex{std::int64_t{cell.rowIndex} - 2, std::int64_t{cell.columnIndex} - 2});
}

}  // namespace geoidbatch
