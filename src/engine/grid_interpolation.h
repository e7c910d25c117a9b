#pragma once
// The value of one grid at one position: locating the position's cell, choosing the
// window, reading the window's nodes from the grid file, the natural cubic spline on
// unit-spaced nodes and the 3x3 biquadratic fit.
//
// Every operation is carried out in IEEE double precision and rounded to double; the
// values named float are held in single precision on purpose and widened exactly before
// any arithmetic. The order and grouping of operations is part of the contract: results
// are compared bit for bit. Nothing here throws, allocates or keeps state between calls.

#include <cstdint>
#include <span>

#include "geoidbatch/height.h"
#include "engine/grid.h"

namespace geoidbatch {

inline constexpr double INDEX_BIAS = 1.01;
/// A node of the 3x3 window is usable only within +-DATA_LIMIT; NaN never is.
inline constexpr double DATA_LIMIT = 99.999;

/// Whether a node may serve the 3x3 fit: within +-DATA_LIMIT once widened.
inline bool isUsableNode(float value) {
    const double widened = value;
    return widened >= -DATA_LIMIT && widened <= DATA_LIMIT;
}
inline constexpr int MAX_SPLINE_NODES = 6;

/// Where a position falls in a grid. The anchor (rowIndex, columnIndex), counted from 1
/// at the south-west corner, is the node at or south-west of the position, except within
/// 0.01 of a cell of the next node row or column, which then anchors with a small
/// negative fraction. Fractions are in units of the spacing, between -0.01 and 0.99.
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
enum class WindowKind {
    spline6,     ///< 6x6 nodes: the anchor has two rows and columns of room beyond it
    spline4,     ///< 4x4 nodes: closer to an edge
    quadratic3,  ///< 3x3 nodes: the anchor is on the last row or column but one
};

/// Chooses the window for an anchor; every anchor past the spline's room gets the 3x3.
WindowKind chooseWindow(const GridEntry& entry, std::int32_t rowIndex, std::int32_t columnIndex);

/// Locates (lat, lon), in degrees, in the grid described by `entry`. An index that does
/// not fit in 32 bits saturates.
CellLocation locateCell(const GridEntry& entry, double lat, double lon);

/// The value of `grid` at (lat, lon) in degrees. Precondition (the caller's coverage
/// test): the position lies at least one spacing inside the grid's outermost rows and
/// columns.
Fit interpolateAt(const Grid& grid, double lat, double lon);

/// interpolateAt without the location step, for a caller that has located the position.
Fit interpolateCell(const Grid& grid, const CellLocation& cell);

/// A position located in one grid of a set; gridIndex -1 when no grid covers it.
struct LocatedCell {
    int gridIndex = -1;
    CellLocation cell;
};

inline constexpr int MAX_CELL_BATCH = 16;

/// interpolateCell for up to MAX_CELL_BATCH cells at once: fits[k] is exactly its result
/// for cells[k] in grids[cells[k].gridIndex]; cells without a grid leave fits[k]
/// untouched. Working stage by stage over the batch lets the processor overlap the long
/// division chains of neighbouring positions.
void interpolateCells(std::span<const Grid> grids, const LocatedCell cells[], int count, Fit fits[]);

/// The 6x6 fit in two parts, for positions that share a window and a column fraction
/// (those of one raster column within one grid row): what depends on the column, once,
/// then each position's row. Together they give exactly splineWindowValue's fit.
struct SixWindowColumn {
    double atColumn[MAX_SPLINE_NODES];     ///< the splines along the window's rows, at the column
    double derivatives[MAX_SPLINE_NODES];  ///< the second derivatives of the spline across them
};

/// Prepares the column part for `cell`, whose anchor chooseWindow gives spline6.
void prepareSixWindowColumn(const Grid& grid, const CellLocation& cell, SixWindowColumn& column);

/// The fit at `rowFraction` in a prepared column: spline6, or nanNode.
Fit sixWindowAt(const SixWindowColumn& column, float rowFraction);

/// Asks for the nodes that any window around `cell` may read to be brought into the cache,
/// so that a caller locating positions ahead of interpolating them hides memory latency.
void prefetchWindow(const Grid& grid, const CellLocation& cell);

/// Bicubic natural-spline fit over a 6x6 window around the anchor, or 4x4 where a 6x6 one
/// would leave the grid. Requires 2 <= rowIndex <= rowCount - 2, and alike for columns.
Fit splineWindowValue(const Grid& grid, std::int32_t rowIndex, std::int32_t columnIndex,
                      float columnFraction, float rowFraction);

/// Biquadratic fit over the 3x3 window centred on the anchor, testing every node against
/// DATA_LIMIT from south to north and west to east; the first unusable node gives
/// dataLimit and ends the reading.
Fit quadraticWindowValue(const Grid& grid, std::int32_t rowIndex, std::int32_t columnIndex,
                         float columnFraction, float rowFraction);

/// Second derivatives s[0..n-1] of the natural cubic spline through y[0..n-1] at the
/// unit-spaced nodes x = 1..n (node i at y[i - 1]); 2 <= n <= MAX_SPLINE_NODES.
void splineSecondDerivatives(const double* y, int n, double* s);

/// The spline through y with second derivatives s at `x` (node i at x = i); outside
/// [1, n] it continues as the straight line with the spline's end slope.
double splineValue(float x, const double* y, int n, const double* s);

/// The quadratic through (0, g0), (1, g1) and (2, g2), evaluated at t.
double quadraticThroughThree(double g0, double g1, double g2, double t);

}  // namespace geoidbatch
