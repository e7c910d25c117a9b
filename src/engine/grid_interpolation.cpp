#include "engine/grid_interpolation.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstddef>
#include <cstring>
#include <limits>

#include "engine/fit_kernels.h"
#include "engine/grid_geometry.h"
#include "engine/lane_vectors.h"

// Results are compared bit for bit, so no intermediate may be kept in a wider format.
static_assert(FLT_EVAL_METHOD == 0, "arithmetic must round every result to its own type");

namespace geoidbatch {

namespace {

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
        const NodeIndex first{std::int64_t{cell.rowIndex} - HALF + 1 + k, std::int64_t{cell.columnIndex} - HALF + 1};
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
// would leave the grid. Requires 1 <= rowIndex <= rowCount - 3, and alike for columns.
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
        readNodeRun(grid, NodeIndex{std::int64_t{cell.rowIndex} - 1 + k, std::int64_t{cell.columnIndex} - 1}, 3, node);
        for (const float value : node) {
            if (!isUsableNode(value)) return Fit{std::numeric_limits<double>::quiet_NaN(), Status::dataLimit};
        }
        rowValues[k] = quadraticThroughThree(node[0], node[1], node[2], columnPoint);
    }
    return Fit{quadraticThroughThree(rowValues[0], rowValues[1], rowValues[2], rowPoint), Status::quadratic3};
}

}  // namespace

Fit interpolateCell(const Grid& grid, const CellLocation& cell) {
    const WindowKind kind = chooseWindow(grid.entry, cell);
    if (kind != WindowKind::quadratic3) return splineWindowValue(grid, cell, kind);
    return quadraticWindowValue(grid, cell);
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

namespace {

// The reference: every position on its own.
void interpolateCellsScalar(std::span<const Grid> grids, const ServingCell cells[], int count, Fit fits[],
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

// A point on a spline across or along the rows of a 6x6 window, as splineValues takes it:
// `d` past node `node`. The lanes take the points between nodes 2 and 4, where a fraction
// between -1 and 1 puts them; any other goes the scalar way.
struct SplinePoint {
    double node;
    double d;
    bool inLanes;
};

SplinePoint sixWindowPoint(float fraction) {
    const double at = acrossRowsPoint<6>(fraction);
    if (!(at >= 2.0 && at < 4.0)) return SplinePoint{0, 0, false};
    const int node = static_cast<int>(at);
    return SplinePoint{static_cast<double>(node), static_cast<float>(at - node), true};
}

bool inLanesBothWays(const CellLocation& cell) {
    return sixWindowPoint(cell.columnFraction).inLanes && sixWindowPoint(cell.rowFraction).inLanes;
}

// sixWindowPoint's node and d lane by lane, for fractions that inLanesBothWays takes.
template <std::size_t WIDTH>
[[gnu::always_inline]] inline void sixWindowPoints(const typename Lanes<WIDTH>::Floats& fraction,
                                                   typename Lanes<WIDTH>::Doubles& node,
                                                   typename Lanes<WIDTH>::Doubles& d) {
    using Doubles = typename Lanes<WIDTH>::Doubles;
    using Floats = typename Lanes<WIDTH>::Floats;
    using Int32s = typename Lanes<WIDTH>::Int32s;
    const Floats point = __builtin_convertvector(3.0 + __builtin_convertvector(fraction, Doubles), Floats);
    const Doubles at = __builtin_convertvector(point, Doubles);
    node = __builtin_convertvector(__builtin_convertvector(at, Int32s), Doubles);
    d = __builtin_convertvector(__builtin_convertvector(at - node, Floats), Doubles);
}

// The 6x6 windows of a pack of positions, position p in lane p: the nodes of window row k
// of position p are the floats at rows[p] + k * rowBytes[p], read in place from the
// mapping of the grid where the window lies inside it, else read into staged[p] first.
template <std::size_t WIDTH>
struct StagedPack {
    const unsigned char* rows[WIDTH];
    std::uint64_t rowBytes[WIDTH];
    typename Lanes<WIDTH>::Floats columnFraction = {};
    typename Lanes<WIDTH>::Floats rowFraction = {};
    alignas(64) float staged[WIDTH][6][8];
};

template <std::size_t WIDTH>
[[gnu::always_inline]] inline void stagePosition(StagedPack<WIDTH>& pack, std::size_t p, const Grid& grid,
                                                 const CellLocation& cell) {
    const NodeIndex first{std::int64_t{cell.rowIndex} - 2, std::int64_t{cell.columnIndex} - 2};
    pack.rows[p] = mappedNodeBlock<6>(grid, first, pack.rowBytes[p]);
    if (pack.rows[p] == nullptr) {
        readNodeBlock<6>(grid, first, pack.staged[p]);
        pack.rows[p] = reinterpret_cast<const unsigned char*>(pack.staged[p]);
        pack.rowBytes[p] = sizeof pack.staged[p][0];
    }
    pack.columnFraction[p] = cell.columnFraction;
    pack.rowFraction[p] = cell.rowFraction;
}

// The splines along the rows of a pack's 6x6 windows at their positions' columns, as
// alongWindowRows<6> makes them: window row k into at[k].
template <std::size_t WIDTH>
[[gnu::always_inline]] inline void alongSixWindowRowsInLanes(const StagedPack<WIDTH>& pack,
                                                             typename Lanes<WIDTH>::Doubles (*at)[1]) {
    using Doubles = typename Lanes<WIDTH>::Doubles;
    using Floats = typename Lanes<WIDTH>::Floats;
    constexpr std::size_t PACK = WIDTH;
    Doubles node;
    Doubles d;
    sixWindowPoints<WIDTH>(pack.columnFraction, node, d);
    for (std::size_t k = 0; k < 6; ++k) {
        const unsigned char* row[WIDTH];
        for (std::size_t p = 0; p < PACK; ++p) row[p] = pack.rows[p] + (k * pack.rowBytes[p]);
        Doubles y[6][1];
        for (std::size_t c = 0; c < 6; ++c) {
            Floats nodes = {};
            for (std::size_t p = 0; p < PACK; ++p) {
                float value;
                std::memcpy(&value, row[p] + (4 * c), sizeof value);
                nodes[p] = value;
            }
            y[c][0] = __builtin_convertvector(nodes, Doubles);
        }
        Doubles derivatives[6][1];
        splineSecondDerivatives<1>(y, 6, derivatives);
        splineValuesBetweenNodes<2, 3, 1>(y, &node, derivatives, &d, at[k]);
    }
}

// The spline across the rows of a pack's 6x6 windows at their positions' rows, as
// acrossWindowRows<6> makes it from the splines along them, `at`.
template <std::size_t WIDTH>
[[gnu::always_inline]] inline void acrossSixWindowRowsInLanes(const typename Lanes<WIDTH>::Doubles (*at)[1],
                                                              const typename Lanes<WIDTH>::Floats& rowFraction,
                                                              typename Lanes<WIDTH>::Doubles& values) {
    using Doubles = typename Lanes<WIDTH>::Doubles;
    Doubles node;
    Doubles d;
    sixWindowPoints<WIDTH>(rowFraction, node, d);
    Doubles derivatives[6][1];
    splineSecondDerivatives<1>(at, 6, derivatives);
    splineValuesBetweenNodes<2, 3, 1>(at, &node, derivatives, &d, &values);
}

// interpolateCells with the 6x6 fits in packs, compiled for the instruction set of the
// function it is inlined into. The 6x6 fit serves nearly every position of a grid of any
// size; the 4x4 and 3x3 fits near the edges are left to the scalar path one at a time,
// which costs less than blending their windows into the lanes. A pack not filled repeats
// its last position. Where no position of the batch shares the splines along its rows
// with the one before it (positions in no order), a pack goes through both stages at
// once; otherwise the splines along the rows of each position are gathered first.
template <std::size_t WIDTH>
[[gnu::always_inline]] inline void interpolateCellsInLanes(std::span<const Grid> grids, const ServingCell cells[],
                                                           int count, Fit fits[], SixWindowRows& recent) {
    using Doubles = typename Lanes<WIDTH>::Doubles;
    using Floats = typename Lanes<WIDTH>::Floats;
    constexpr auto PACK = static_cast<int>(WIDTH);
    double atColumn[MAX_CELL_BATCH][6];
    int alongInLanes[MAX_CELL_BATCH];  // positions whose splines along the rows are made here
    int alongCount = 0;
    int acrossInLanes[MAX_CELL_BATCH];  // and all the 6x6 ones, for the spline across
    int acrossCount = 0;
    for (int k = 0; k < count; ++k) {
        const ServingCell& located = cells[k];
        if (located.gridIndex < 0) continue;
        const Grid& grid = grids[static_cast<std::size_t>(located.gridIndex)];
        if (chooseWindow(grid.entry, located.cell) != WindowKind::spline6 || !inLanesBothWays(located.cell)) {
            fits[k] = interpolateCell(grid, located.cell);
            continue;
        }
        acrossInLanes[acrossCount++] = k;
        if (recent.holds(located)) {
            alongSixWindowRows(grids, located, recent, atColumn[k]);
        } else {
            alongInLanes[alongCount++] = k;
            recent.anchor = located;
            recent.made = false;
        }
    }
    const bool atOnce = alongCount == acrossCount;
    for (int first = 0; first < alongCount; first += PACK) {
        StagedPack<WIDTH> pack;
        for (int p = 0; p < PACK; ++p) {
            const ServingCell& located = cells[alongInLanes[std::min(first + p, alongCount - 1)]];
            stagePosition(pack, static_cast<std::size_t>(p), grids[static_cast<std::size_t>(located.gridIndex)],
                          located.cell);
        }
        Doubles at[6][1];
        alongSixWindowRowsInLanes<WIDTH>(pack, at);
        const int filled = std::min(PACK, alongCount - first);
        if (atOnce) {
            Doubles values;
            acrossSixWindowRowsInLanes<WIDTH>(at, pack.rowFraction, values);
            for (int p = 0; p < filled; ++p) {
                fits[alongInLanes[first + p]] = splineFit(values[p], WindowKind::spline6);
            }
            continue;
        }
        for (int p = 0; p < filled; ++p) {
            for (std::size_t k = 0; k < 6; ++k) atColumn[alongInLanes[first + p]][k] = at[k][0][p];
        }
    }
    if (atOnce) return;
    for (int first = 0; first < acrossCount; first += PACK) {
        double gathered[6][WIDTH];
        Floats rowFraction = {};
        for (int p = 0; p < PACK; ++p) {
            const int k = acrossInLanes[std::min(first + p, acrossCount - 1)];
            for (std::size_t row = 0; row < 6; ++row) gathered[row][p] = atColumn[k][row];
            rowFraction[p] = cells[k].cell.rowFraction;
        }
        Doubles at[6][1];
        std::memcpy(at, gathered, sizeof at);
        Doubles values;
        acrossSixWindowRowsInLanes<WIDTH>(at, rowFraction, values);
        const int filled = std::min(PACK, acrossCount - first);
        for (int p = 0; p < filled; ++p) fits[acrossInLanes[first + p]] = splineFit(values[p], WindowKind::spline6);
    }
}

}  // namespace

void interpolateCellsIn(LaneSet set, std::span<const Grid> grids, const ServingCell cells[], int count, Fit fits[],
                        SixWindowRows& recent) {
    runInLaneSet(
        set, [&] { interpolateCellsScalar(grids, cells, count, fits, recent); },
        [&](auto width) __attribute__((always_inline)) {
            interpolateCellsInLanes<decltype(width)::value>(grids, cells, count, fits, recent);
        });
}

void interpolateCells(std::span<const Grid> grids, const ServingCell cells[], int count, Fit fits[],
                      SixWindowRows& recent) {
    interpolateCellsIn(chosenLaneSet(), grids, cells, count, fits, recent);
}

}  // namespace geoidbatch
