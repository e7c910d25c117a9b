#include "engine/grid_interpolation.h"

#include <cfloat>
#include <cmath>
#include <cstddef>
#include <limits>

#include "engine/fit_kernels.h"
#include "engine/grid_geometry.h"

// Results are compared bit for bit, so no intermediate may be kept in a wider format.
static_assert(FLT_EVAL_METHOD == 0, "arithmetic must round every result to its own type");

namespace geoidbatch {

namespace {

// Truncation toward zero that saturates instead of overflowing; only an absurd header
// can produce an index beyond 32 bits, and its nodes then read as missing.
std::int32_t truncateToIndex(double x) {
    if (x >= 2147483648.0) return INT32_MAX;
    if (!(x > -2147483649.0)) return INT32_MIN;
    return static_cast<std::int32_t>(x);
}

// The window of SIZE x SIZE nodes around the anchor is fitted in two stages: a spline
// along each window row, all rows at once, evaluated at the position's column; then one
// spline across those values, evaluated at the position's row.
template <int SIZE>
void alongWindowRows(const Grid& grid, const CellLocation& cell, double* atColumn) {
    constexpr auto N = static_cast<std::size_t>(SIZE);
    constexpr int HALF = SIZE / 2;
    const float columnPoint = static_cast<float>(HALF + double{cell.columnFraction});
    double nodes[N][N];  // nodes[window column][window row]
    for (int k = 0; k < SIZE; ++k) {
        float row[N] = {};
        const GridNode first{std::int64_t{cell.rowIndex} - HALF + 1 + k, std::int64_t{cell.columnIndex} - HALF + 1};
        readNodeRun(grid, first, SIZE, row);
        for (int c = 0; c < SIZE; ++c) nodes[c][k] = row[c];
    }
    double rowDerivatives[N][N];
    splineSecondDerivatives<N>(nodes, SIZE, rowDerivatives);
    splineValues<N>(columnPoint, nodes, SIZE, rowDerivatives, atColumn);
}

// Where the position lies on the spline across the window's rows.
template <int SIZE>
float acrossRowsPoint(float rowFraction) {
    constexpr int HALF = SIZE / 2;
    return static_cast<float>(HALF + double{rowFraction});
}

template <int SIZE>
double acrossWindowRows(const double* atColumn, float rowFraction) {
    // One spline is one lane.
    const auto* across = reinterpret_cast<const double (*)[1]>(atColumn);
    double acrossDerivatives[static_cast<std::size_t>(SIZE)][1];
    splineSecondDerivatives<1>(across, SIZE, acrossDerivatives);
    double value;
    splineValues<1>(acrossRowsPoint<SIZE>(rowFraction), across, SIZE, acrossDerivatives, &value);
    return value;
}

// A spline fit that gives no number is told apart from one that does.
Fit splineFit(double value, WindowKind kind) {
    if (std::isnan(value)) return Fit{value, Status::nanNode};
    return Fit{value, kind == WindowKind::spline6 ? Status::spline6 : Status::spline4};
}

template <int SIZE>
double splineWindowOfSize(const Grid& grid, const CellLocation& cell) {
    double atColumn[static_cast<std::size_t>(SIZE)];
    alongWindowRows<SIZE>(grid, cell, atColumn);
    return acrossWindowRows<SIZE>(atColumn, cell.rowFraction);
}

// Bicubic natural-spline fit over a 6x6 window around the anchor, or 4x4 where a 6x6 one
// would leave the grid. Requires 2 <= rowIndex <= rowCount - 2, and alike for columns.
Fit splineWindowValue(const Grid& grid, const CellLocation& cell, WindowKind kind) {
    if (kind == WindowKind::spline6) return splineFit(splineWindowOfSize<6>(grid, cell), kind);
    return splineFit(splineWindowOfSize<4>(grid, cell), WindowKind::spline4);
}

// Biquadratic fit over the 3x3 window centred on the anchor.
Fit quadraticWindowValue(const Grid& grid, const CellLocation& cell) {
    // The window is centred on the anchor, so that every position on this path, which
    // lies within a hundredth of a cell of the grid's northern or eastern limit of
    // coverage, finds all nine nodes inside the grid.
    const double columnPoint = static_cast<double>(cell.columnFraction) + 1.0;
    const double rowPoint = static_cast<double>(cell.rowFraction) + 1.0;
    double rowValues[3] = {};
    for (int k = 0; k < 3; ++k) {
        float node[3] = {};
        readNodeRun(grid, GridNode{std::int64_t{cell.rowIndex} - 1 + k, std::int64_t{cell.columnIndex} - 1}, 3, node);
        for (const float value : node) {
            if (!isUsableNode(value)) return Fit{std::numeric_limits<double>::quiet_NaN(), Status::dataLimit};
        }
        rowValues[k] = quadraticThroughThree(node[0], node[1], node[2], columnPoint);
    }
    return Fit{quadraticThroughThree(rowValues[0], rowValues[1], rowValues[2], rowPoint), Status::quadratic3};
}

}  // namespace

CellLocation locateCell(const GridEntry& entry, const LatLon& position) {
    const double lat = position.lat;
    const double lon = position.lon;
    CellLocation cell;
    cell.rowIndex = truncateToIndex(((lat - entry.southLat) / entry.latSpacing) + INDEX_BIAS);
    cell.columnIndex = truncateToIndex(((lon - entry.westLon) / entry.lonSpacing) + INDEX_BIAS);
    const double columnsBefore = static_cast<double>(std::int64_t{cell.columnIndex} - 1);
    const double rowsBefore = static_cast<double>(std::int64_t{cell.rowIndex} - 1);
    cell.columnFraction = static_cast<float>(
        (lon - ((columnsBefore * entry.lonSpacing) + entry.westLon)) / entry.lonSpacing);
    cell.rowFraction = static_cast<float>(
        (lat - ((rowsBefore * entry.latSpacing) + entry.southLat)) / entry.latSpacing);
    return cell;
}

WindowKind chooseWindow(const GridEntry& entry, const CellLocation& cell) {
    const std::int64_t rowCount = entry.rowCount;
    const std::int64_t columnCount = entry.columnCount;
    const std::int32_t rowIndex = cell.rowIndex;
    const std::int32_t columnIndex = cell.columnIndex;
    const bool splineFits = 2 <= rowIndex && rowIndex < rowCount - 1 && 2 <= columnIndex &&
                            columnIndex < columnCount - 1;
    if (!splineFits) return WindowKind::quadratic3;
    const bool sixFit = 3 <= rowIndex && rowIndex < rowCount - 2 && 3 <= columnIndex &&
                        columnIndex < columnCount - 2;
    return sixFit ? WindowKind::spline6 : WindowKind::spline4;
}

Fit interpolateCell(const Grid& grid, const CellLocation& cell) {
    const WindowKind kind = chooseWindow(grid.entry, cell);
    if (kind != WindowKind::quadratic3) return splineWindowValue(grid, cell, kind);
    return quadraticWindowValue(grid, cell);
}

void prefetchWindow(const Grid& grid, const CellLocation& cell) {
    // Rows and columns from two before the anchor to three after it hold every window.
    prefetchNodes(grid, GridNode{std::int64_t{cell.rowIndex} - 2, std::int64_t{cell.columnIndex} - 2}, MAX_SPLINE_NODES);
}

void prepareSixWindowColumn(const Grid& grid, const CellLocation& cell, SixWindowColumn& column) {
    alongWindowRows<6>(grid, cell, column.atColumn);
    // One spline is one lane.
    splineSecondDerivatives<1>(reinterpret_cast<const double (*)[1]>(column.atColumn), 6,
                               reinterpret_cast<double (*)[1]>(column.derivatives));
}

Fit sixWindowAt(const SixWindowColumn& column, float rowFraction) {
    double value;
    splineValues<1>(acrossRowsPoint<6>(rowFraction), reinterpret_cast<const double (*)[1]>(column.atColumn), 6,
                    reinterpret_cast<const double (*)[1]>(column.derivatives), &value);
    return splineFit(value, WindowKind::spline6);
}

void interpolateCells(std::span<const Grid> grids, const ServingCell cells[], int count, Fit fits[]) {
    // The 6x6 window serves nearly every position: its row stage runs for the whole batch
    // before any of its across-rows stages.
    double atColumn[MAX_CELL_BATCH][MAX_SPLINE_NODES];
    bool sixBySix[MAX_CELL_BATCH];
    for (int k = 0; k < count; ++k) {
        const ServingCell& located = cells[k];
        if (located.gridIndex < 0) {
            sixBySix[k] = false;
            continue;
        }
        const Grid& grid = grids[static_cast<std::size_t>(located.gridIndex)];
        sixBySix[k] = chooseWindow(grid.entry, located.cell) == WindowKind::spline6;
        if (sixBySix[k]) {
            alongWindowRows<6>(grid, located.cell, atColumn[k]);
        } else {
            fits[k] = interpolateCell(grid, located.cell);
        }
    }
    for (int k = 0; k < count; ++k) {
        if (sixBySix[k]) {
            fits[k] = splineFit(acrossWindowRows<6>(atColumn[k], cells[k].cell.rowFraction), WindowKind::spline6);
        }
    }
}

}  // namespace geoidbatch
