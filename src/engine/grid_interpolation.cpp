#include "engine/grid_interpolation.h"

#include <cfloat>
#include <cmath>
#include <cstddef>
#include <limits>

// Results are compared bit for bit, so no intermediate may be kept in a wider format.
static_assert(FLT_EVAL_METHOD == 0, "arithmetic must round every result to its own type");

namespace geoidbatch {

namespace {

// The elimination of the natural spline's tridiagonal system does not depend on the node
// values, nor on the number of nodes: its pivots and factors are computed once, by the
// very operations the elimination would perform, so every result stays identical.
struct SplineElimination {
    double pivot[MAX_SPLINE_NODES] = {};
    double factor[MAX_SPLINE_NODES] = {};
};

constexpr SplineElimination makeSplineElimination() {
    SplineElimination elimination;
    for (int i = 1; i < MAX_SPLINE_NODES - 1; ++i) {
        elimination.pivot[i] = (elimination.factor[i - 1] / 2.0) + 2.0;
        elimination.factor[i] = -0.5 / elimination.pivot[i];
    }
    return elimination;
}

constexpr SplineElimination SPLINE_ELIMINATION = makeSplineElimination();

// Truncation toward zero that saturates instead of overflowing; only an absurd header
// can produce an index beyond 32 bits, and its nodes then read as missing.
std::int32_t truncateToIndex(double x) {
    if (x >= 2147483648.0) return INT32_MAX;
    if (!(x > -2147483649.0)) return INT32_MIN;
    return static_cast<std::int32_t>(x);
}

// Several splines through the same node positions at once, one per lane: node i of lane
// r is y[i][r]. The lane loop is innermost so that the compiler can run the lanes side by
// side in vector registers; every lane performs exactly the operations of one spline.
template <std::size_t LANES>
void secondDerivativesInLanes(const double (*y)[LANES], int n, double (*s)[LANES]) {
    for (std::size_t r = 0; r < LANES; ++r) s[0][r] = 0.0;
    for (int i = 1; i < n - 1; ++i) {
        const double pivot = SPLINE_ELIMINATION.pivot[i];
        for (std::size_t r = 0; r < LANES; ++r) {
            s[i][r] = ((((y[i + 1][r] - (2.0 * y[i][r])) + y[i - 1][r]) * 3.0) - (s[i - 1][r] / 2.0)) / pivot;
        }
    }
    for (std::size_t r = 0; r < LANES; ++r) s[n - 1][r] = 0.0;
    for (int i = n - 2; i >= 1; --i) {
        const double factor = SPLINE_ELIMINATION.factor[i];
        for (std::size_t r = 0; r < LANES; ++r) s[i][r] = (factor * s[i + 1][r]) + s[i][r];
    }
}

template <std::size_t LANES>
void valuesInLanes(float x, const double (*y)[LANES], int n, const double (*s)[LANES], double* values) {
    const double at = x;
    if (at < 1.0) {
        for (std::size_t r = 0; r < LANES; ++r) values[r] = y[0][r] + ((at - 1.0) * ((y[1][r] - y[0][r]) - (s[1][r] / 6.0)));
        return;
    }
    if (at > n) {
        for (std::size_t r = 0; r < LANES; ++r) {
            values[r] = y[n - 1][r] + ((at - n) * ((y[n - 1][r] - y[n - 2][r]) + (s[n - 2][r] / 6.0)));
        }
        return;
    }
    const int node = static_cast<int>(at);
    if (node == n) {
        for (std::size_t r = 0; r < LANES; ++r) values[r] = y[n - 1][r];
        return;
    }
    const int i = node - 1;
    const double d = static_cast<float>(at - node);
    for (std::size_t r = 0; r < LANES; ++r) {
        const double slopeTerm = ((y[i + 1][r] - y[i][r]) - (s[i][r] / 3.0)) - (s[i + 1][r] / 6.0);
        const double curvatureTerm = (s[i][r] / 2.0) + ((d * (s[i + 1][r] - s[i][r])) / 6.0);
        values[r] = y[i][r] + (d * (slopeTerm + (d * curvatureTerm)));
    }
}

// One spline is one lane.
const double (*asLanes(const double* values))[1] { return reinterpret_cast<const double (*)[1]>(values); }
double (*asLanes(double* values))[1] { return reinterpret_cast<double (*)[1]>(values); }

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
        readNodes(grid, std::int64_t{cell.rowIndex} - HALF + 1 + k,
                  std::int64_t{cell.columnIndex} - HALF + 1, SIZE, row);
        for (int c = 0; c < SIZE; ++c) nodes[c][k] = row[c];
    }
    double rowDerivatives[N][N];
    secondDerivativesInLanes<N>(nodes, SIZE, rowDerivatives);
    valuesInLanes<N>(columnPoint, nodes, SIZE, rowDerivatives, atColumn);
}

// Where the position lies on the spline across the window's rows.
template <int SIZE>
float acrossRowsPoint(float rowFraction) {
    constexpr int HALF = SIZE / 2;
    return static_cast<float>(HALF + double{rowFraction});
}

template <int SIZE>
double acrossWindowRows(const double* atColumn, float rowFraction) {
    double acrossDerivatives[static_cast<std::size_t>(SIZE)];
    splineSecondDerivatives(atColumn, SIZE, acrossDerivatives);
    return splineValue(acrossRowsPoint<SIZE>(rowFraction), atColumn, SIZE, acrossDerivatives);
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

}  // namespace

void splineSecondDerivatives(const double* y, int n, double* s) {
    secondDerivativesInLanes<1>(asLanes(y), n, asLanes(s));
}

double splineValue(float x, const double* y, int n, const double* s) {
    double value;
    valuesInLanes<1>(x, asLanes(y), n, asLanes(s), &value);
    return value;
}

double quadraticThroughThree(double g0, double g1, double g2, double t) {
    return (((g1 - g0) * t) + g0) + ((((t - 1.0) * t) * ((g2 - (2 * g1)) + g0)) / 2.0);
}

CellLocation locateCell(const GridEntry& entry, double lat, double lon) {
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

WindowKind chooseWindow(const GridEntry& entry, std::int32_t rowIndex, std::int32_t columnIndex) {
    const std::int64_t rowCount = entry.rowCount;
    const std::int64_t columnCount = entry.columnCount;
    const bool splineFits = 2 <= rowIndex && rowIndex < rowCount - 1 && 2 <= columnIndex &&
                            columnIndex < columnCount - 1;
    if (!splineFits) return WindowKind::quadratic3;
    const bool sixFit = 3 <= rowIndex && rowIndex < rowCount - 2 && 3 <= columnIndex &&
                        columnIndex < columnCount - 2;
    return sixFit ? WindowKind::spline6 : WindowKind::spline4;
}

Fit interpolateAt(const Grid& grid, double lat, double lon) {
    return interpolateCell(grid, locateCell(grid.entry, lat, lon));
}

Fit interpolateCell(const Grid& grid, const CellLocation& cell) {
    if (chooseWindow(grid.entry, cell.rowIndex, cell.columnIndex) != WindowKind::quadratic3) {
        return splineWindowValue(grid, cell.rowIndex, cell.columnIndex, cell.columnFraction, cell.rowFraction);
    }
    return quadraticWindowValue(grid, cell.rowIndex, cell.columnIndex, cell.columnFraction, cell.rowFraction);
}

void prefetchWindow(const Grid& grid, const CellLocation& cell) {
    // Rows and columns from two before the anchor to three after it hold every window.
    prefetchNodes(grid, std::int64_t{cell.rowIndex} - 2, std::int64_t{cell.columnIndex} - 2,
                  MAX_SPLINE_NODES, MAX_SPLINE_NODES);
}

Fit splineWindowValue(const Grid& grid, std::int32_t rowIndex, std::int32_t columnIndex,
                      float columnFraction, float rowFraction) {
    const CellLocation cell{rowIndex, columnIndex, rowFraction, columnFraction};
    const WindowKind kind = chooseWindow(grid.entry, rowIndex, columnIndex);
    if (kind == WindowKind::spline6) return splineFit(splineWindowOfSize<6>(grid, cell), kind);
    return splineFit(splineWindowOfSize<4>(grid, cell), WindowKind::spline4);
}

void prepareSixWindowColumn(const Grid& grid, const CellLocation& cell, SixWindowColumn& column) {
    alongWindowRows<6>(grid, cell, column.atColumn);
    splineSecondDerivatives(column.atColumn, 6, column.derivatives);
}

Fit sixWindowAt(const SixWindowColumn& column, float rowFraction) {
    const double value = splineValue(acrossRowsPoint<6>(rowFraction), column.atColumn, 6, column.derivatives);
    return splineFit(value, WindowKind::spline6);
}

void interpolateCells(std::span<const Grid> grids, const LocatedCell cells[], int count, Fit fits[]) {
    // The 6x6 window serves nearly every position: its row stage runs for the whole batch
    // before any of its across-rows stages.
    double atColumn[MAX_CELL_BATCH][MAX_SPLINE_NODES];
    bool sixBySix[MAX_CELL_BATCH];
    for (int k = 0; k < count; ++k) {
        const LocatedCell& located = cells[k];
        if (located.gridIndex < 0) {
            sixBySix[k] = false;
            continue;
        }
        const Grid& grid = grids[static_cast<std::size_t>(located.gridIndex)];
        sixBySix[k] = chooseWindow(grid.entry, located.cell.rowIndex, located.cell.columnIndex) ==
                      WindowKind::spline6;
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

Fit quadraticWindowValue(const Grid& grid, std::int32_t rowIndex, std::int32_t columnIndex,
                         float columnFraction, float rowFraction) {
    // The window is centred on the anchor, so that every position on this path, which
    // lies within a hundredth of a cell of the grid's northern or eastern limit of
    // coverage, finds all nine nodes inside the grid.
    const double columnPoint = static_cast<double>(columnFraction) + 1.0;
    const double rowPoint = static_cast<double>(rowFraction) + 1.0;
    double rowValues[3] = {};
    for (int k = 0; k < 3; ++k) {
        float node[3] = {};
        readNodes(grid, std::int64_t{rowIndex} - 1 + k, std::int64_t{columnIndex} - 1, 3, node);
        for (const float value : node) {
            if (!isUsableNode(value)) return Fit{std::numeric_limits<double>::quiet_NaN(), Status::dataLimit};
        }
        rowValues[k] = quadraticThroughThree(node[0], node[1], node[2], columnPoint);
    }
    return Fit{quadraticThroughThree(rowValues[0], rowValues[1], rowValues[2], rowPoint), Status::quadratic3};
}

}  // namespace geoidbatch
