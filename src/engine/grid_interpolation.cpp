#include "engine/grid_interpolation.h"

#include <cfloat>
#include <cmath>
#include <cstddef>
#include <cstring>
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
// spline across those values, evaluated at the position's row. The splines along the rows
// depend on the anchor alone, and are made apart from their evaluation so that positions
// sharing an anchor can share them.
template <int SIZE>
[[gnu::always_inline]] inline void makeWindowRows(const Grid& grid, const CellLocation& cell,
                                                  double (*nodes)[static_cast<std::size_t>(SIZE)],
                                                  double (*derivatives)[static_cast<std::size_t>(SIZE)]) {
    constexpr auto N = static_cast<std::size_t>(SIZE);
    constexpr int HALF = SIZE / 2;
    for (int k = 0; k < SIZE; ++k) {
        float row[N] = {};
        const GridNode first{std::int64_t{cell.rowIndex} - HALF + 1 + k, std::int64_t{cell.columnIndex} - HALF + 1};
        readNodeRun(grid, first, SIZE, row);
        for (int c = 0; c < SIZE; ++c) nodes[c][k] = row[c];
    }
    splineSecondDerivatives<N>(nodes, SIZE, derivatives);
}

template <int SIZE>
[[gnu::always_inline]] inline void windowRowsAtColumn(const double (*nodes)[static_cast<std::size_t>(SIZE)],
                                                      const double (*derivatives)[static_cast<std::size_t>(SIZE)],
                                                      float columnFraction, double* atColumn) {
    constexpr auto N = static_cast<std::size_t>(SIZE);
    constexpr int HALF = SIZE / 2;
    const float columnPoint = static_cast<float>(HALF + double{columnFraction});
    splineValues<N>(columnPoint, nodes, SIZE, derivatives, atColumn);
}

template <int SIZE>
void alongWindowRows(const Grid& grid, const CellLocation& cell, double* atColumn) {
    constexpr auto N = static_cast<std::size_t>(SIZE);
    double nodes[N][N];  // nodes[window column][window row]
    double rowDerivatives[N][N];
    makeWindowRows<SIZE>(grid, cell, nodes, rowDerivatives);
    windowRowsAtColumn<SIZE>(nodes, rowDerivatives, cell.columnFraction, atColumn);
}

// The splines along the rows of `located`'s 6x6 window, made and evaluated at its column
// as alongWindowRows does, in arrays the compiler knows to be apart; then kept in `recent`.
[[gnu::noinline]] void makeSixWindowRows(const Grid& grid, const ServingCell& located, SixWindowRows& recent,
                                         double* atColumn) {
    double nodes[6][6];
    double derivatives[6][6];
    makeWindowRows<6>(grid, located.cell, nodes, derivatives);
    windowRowsAtColumn<6>(nodes, derivatives, located.cell.columnFraction, atColumn);
    std::memcpy(recent.nodes, nodes, sizeof nodes);
    std::memcpy(recent.derivatives, derivatives, sizeof derivatives);
    recent.made = true;
}

// The splines along the 6x6 window's rows at the position's column. They are kept once a
// second position in a row shares the anchor of the one before it, and serve every
// position after those that shares it too; positions in no order keep nothing, and pay
// for no copy.
[[gnu::always_inline]] inline void alongSixWindowRows(std::span<const Grid> grids, const ServingCell& located,
                                                      SixWindowRows& recent, double* atColumn) {
    const Grid& grid = grids[static_cast<std::size_t>(located.gridIndex)];
    if (!recent.holds(located)) {
        alongWindowRows<6>(grid, located.cell, atColumn);
        recent.anchor = located;
        recent.made = false;
    } else if (recent.made) {
        windowRowsAtColumn<6>(recent.nodes, recent.derivatives, located.cell.columnFraction, atColumn);
    } else {
        makeSixWindowRows(grid, located, recent, atColumn);
    }
}

template <int SIZE>
[[gnu::always_inline]] inline double acrossWindowRows(const double* atColumn, float rowFraction) {
    // One spline is one lane.
    const auto* across = reinterpret_cast<const double(*)[1]>(atColumn);
    double acrossDerivatives[static_cast<std::size_t>(SIZE)][1];
    splineSecondDerivatives<1>(across, SIZE, acrossDerivatives);
    double value;
    splineValues<1>(acrossRowsPoint<SIZE>(rowFraction), across, SIZE, acrossDerivatives, &value);
    return value;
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

namespace {

// A grid's rows or columns: the first node line's coordinate and the spacing.
struct NodeLines {
    double first;
    double spacing;
};

AxisPlace placeAmong(const NodeLines& lines, double coordinate) {
    AxisPlace place;
    place.index = truncateToIndex(((coordinate - lines.first) / lines.spacing) + INDEX_BIAS);
    const double linesBefore = static_cast<double>(std::int64_t{place.index} - 1);
    place.fraction = static_cast<float>((coordinate - ((linesBefore * lines.spacing) + lines.first)) / lines.spacing);
    return place;
}

}  // namespace

AxisPlace placeLatitude(const GridEntry& entry, double lat) {
    return placeAmong(NodeLines{entry.southLat, entry.latSpacing}, lat);
}

AxisPlace placeLongitude(const GridEntry& entry, double lon) {
    return placeAmong(NodeLines{entry.westLon, entry.lonSpacing}, lon);
}

CellLocation locateCell(const GridEntry& entry, const LatLon& position) {
    return cellAt(placeLatitude(entry, position.lat), placeLongitude(entry, position.lon));
}

Fit interpolateCell(const Grid& grid, const CellLocation& cell) {
    const WindowKind kind = chooseWindow(grid.entry, cell);
    if (kind != WindowKind::quadratic3) return splineWindowValue(grid, cell, kind);
    return quadraticWindowValue(grid, cell);
}

void prefetchWindow(const Grid& grid, const CellLocation& cell) {
    // Rows and columns from two before the anchor to three after it hold every window.
    prefetchNodes(grid, GridNode{std::int64_t{cell.rowIndex} - 2, std::int64_t{cell.columnIndex} - 2},
                  MAX_SPLINE_NODES);
}

void prepareSixWindowColumn(std::span<const Grid> grids, const ServingCell& located, SixWindowRows& recent,
                            SixWindowColumn& column) {
    alongSixWindowRows(grids, located, recent, column.atColumn);
    // One spline is one lane.
    splineSecondDerivatives<1>(reinterpret_cast<const double(*)[1]>(column.atColumn), 6,
                               reinterpret_cast<double(*)[1]>(column.derivatives));
    for (std::size_t i = 0; i + 1 < MAX_SPLINE_NODES; ++i) {
        column.intervals[i] = splineInterval(column.atColumn[i], column.atColumn[i + 1], column.derivatives[i],
                                             column.derivatives[i + 1]);
    }
}

Fit sixWindowBeyondNodes(const SixWindowColumn& column, float point) {
    double value;
    splineValues<1>(point, reinterpret_cast<const double(*)[1]>(column.atColumn), 6,
                    reinterpret_cast<const double(*)[1]>(column.derivatives), &value);
    return splineFit(value, WindowKind::spline6);
}

void interpolateCells(std::span<const Grid> grids, const ServingCell cells[], int count, Fit fits[],
                      SixWindowRows& recent) {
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
            alongSixWindowRows(grids, located, recent, atColumn[k]);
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
