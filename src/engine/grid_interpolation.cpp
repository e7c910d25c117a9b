#include "engine/grid_interpolation.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <limits>

#include "engine/fit_kernels.h"
#include "engine/grid_geometry.h"
#include "format/intrinsics.h"
#include "io/platform.h"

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

namespace {

// A grid's rows or columns: the first node line's coordinate and the spacing.
struct NodeLines {
    double first;
    double spacing;
};

AxisPlace placeAmong(const NodeLines& lines, double coordinate) {
    AxisPlace place;
    const std::int32_t counted = truncateToIndex(((coordinate - lines.first) / lines.spacing) + INDEX_BIAS);
    const double linesBefore = static_cast<double>(std::int64_t{counted} - 1);
    // A saturated count stays saturated: its nodes read as missing either way.
    place.index = counted == INT32_MIN || counted == INT32_MAX ? counted : counted - 1;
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
    prefetchNodes(grid, NodeIndex{std::int64_t{cell.rowIndex} - 2, std::int64_t{cell.columnIndex} - 2},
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

// Positions that run side by side: a pack of them at a time, whatever the width of the
// vectors, so that each stage holds several independent division chains per register.
constexpr std::size_t PACK = 8;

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

// The splines along the rows of PACK 6x6 windows at their positions' columns, as
// alongWindowRows<6> makes them: window row k of position p runs in lane k * PACK + p.
// Every window's nodes are read before the arithmetic starts, so that the reads of the
// pack overlap.
[[gnu::always_inline]] inline void alongSixWindowRowsInLanes(const Grid* const grids[PACK],
                                                             const CellLocation* const cells[PACK],
                                                             double (*atColumn)[6]) {
    constexpr std::size_t LANES = 6 * PACK;
    alignas(64) double nodes[6][LANES];
    alignas(64) double derivatives[6][LANES];
    alignas(64) double node[LANES];
    alignas(64) double d[LANES];
    alignas(64) double values[LANES];
    alignas(64) float staged[PACK][6][8];
    for (std::size_t p = 0; p < PACK; ++p) {
        const CellLocation& cell = *cells[p];
        readNodeBlock<6>(*grids[p], NodeIndex{std::int64_t{cell.rowIndex} - 2, std::int64_t{cell.columnIndex} - 2},
                         staged[p]);
        const SplinePoint point = sixWindowPoint(cell.columnFraction);
        for (std::size_t k = 0; k < 6; ++k) {
            node[(k * PACK) + p] = point.node;
            d[(k * PACK) + p] = point.d;
        }
    }
    for (std::size_t c = 0; c < 6; ++c) {
        for (std::size_t k = 0; k < 6; ++k) {
            for (std::size_t p = 0; p < PACK; ++p) nodes[c][(k * PACK) + p] = staged[p][k][c];
        }
    }
    splineSecondDerivatives<LANES>(nodes, 6, derivatives);
    splineValuesBetweenNodes<2, 3, LANES>(nodes, node, derivatives, d, values);
    for (std::size_t p = 0; p < PACK; ++p) {
        for (std::size_t k = 0; k < 6; ++k) atColumn[p][k] = values[(k * PACK) + p];
    }
}

// The splines across the rows of PACK 6x6 windows at their positions' rows, as
// acrossWindowRows<6> makes them, position p in lane p.
[[gnu::always_inline]] inline void acrossSixWindowRowsInLanes(const double* const atColumn[PACK],
                                                              const float rowFraction[PACK], double values[PACK]) {
    alignas(64) double across[6][PACK];
    alignas(64) double derivatives[6][PACK];
    alignas(64) double node[PACK];
    alignas(64) double d[PACK];
    for (std::size_t p = 0; p < PACK; ++p) {
        for (std::size_t k = 0; k < 6; ++k) across[k][p] = atColumn[p][k];
        const SplinePoint point = sixWindowPoint(rowFraction[p]);
        node[p] = point.node;
        d[p] = point.d;
    }
    splineSecondDerivatives<PACK>(across, 6, derivatives);
    splineValuesBetweenNodes<2, 3, PACK>(across, node, derivatives, d, values);
}

// interpolateCells with the 6x6 fits in packs, the lane loops vectorised for the
// instruction set of the function it is inlined into. The 6x6 fit serves nearly every
// position of a grid of any size; the 4x4 and 3x3 fits near the edges are left to the
// scalar path one at a time, which costs less than blending their windows into the lanes.
// A pack not filled repeats its last position.
[[gnu::always_inline]] inline void interpolateCellsInLanes(std::span<const Grid> grids, const ServingCell cells[],
                                                           int count, Fit fits[], SixWindowRows& recent) {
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
    for (int first = 0; first < alongCount; first += static_cast<int>(PACK)) {
        const Grid* packGrids[PACK];
        const CellLocation* packCells[PACK];
        for (std::size_t p = 0; p < PACK; ++p) {
            const ServingCell& located = cells[alongInLanes[std::min(first + static_cast<int>(p), alongCount - 1)]];
            packGrids[p] = &grids[static_cast<std::size_t>(located.gridIndex)];
            packCells[p] = &located.cell;
        }
        double packAtColumn[PACK][6];
        alongSixWindowRowsInLanes(packGrids, packCells, packAtColumn);
        for (int p = 0; p < static_cast<int>(PACK) && first + p < alongCount; ++p) {
            std::memcpy(atColumn[alongInLanes[first + p]], packAtColumn[p], sizeof packAtColumn[p]);
        }
    }
    for (int first = 0; first < acrossCount; first += static_cast<int>(PACK)) {
        const double* packAtColumn[PACK];
        float rowFraction[PACK];
        for (std::size_t p = 0; p < PACK; ++p) {
            const int k = acrossInLanes[std::min(first + static_cast<int>(p), acrossCount - 1)];
            packAtColumn[p] = atColumn[k];
            rowFraction[p] = cells[k].cell.rowFraction;
        }
        double values[PACK];
        acrossSixWindowRowsInLanes(packAtColumn, rowFraction, values);
        for (int p = 0; p < static_cast<int>(PACK) && first + p < acrossCount; ++p) {
            fits[acrossInLanes[first + p]] = splineFit(values[p], WindowKind::spline6);
        }
    }
}

void interpolateCellsInSse2(std::span<const Grid> grids, const ServingCell cells[], int count, Fit fits[],
                            SixWindowRows& recent) {
    interpolateCellsInLanes(grids, cells, count, fits, recent);
}

#ifdef GEOIDBATCH_X86_TARGETS
// The same code compiled for the wider sets: called only where runsLaneSet says they run.
[[gnu::target("avx2")]] void interpolateCellsInAvx2(std::span<const Grid> grids, const ServingCell cells[], int count,
                                                    Fit fits[], SixWindowRows& recent) {
    interpolateCellsInLanes(grids, cells, count, fits, recent);
}

[[gnu::target("avx512f")]] void interpolateCellsInAvx512(std::span<const Grid> grids, const ServingCell cells[],
                                                         int count, Fit fits[], SixWindowRows& recent) {
    interpolateCellsInLanes(grids, cells, count, fits, recent);
}
#endif

LaneSet widestLaneSet() {
    LaneSet widest = LaneSet::scalar;
    for (const LaneSet set : LANE_SETS) {
        if (runsLaneSet(set)) widest = set;
    }
    return widest;
}

}  // namespace

const char* laneSetName(LaneSet set) {
    switch (set) {
    case LaneSet::scalar: return "scalar";
    case LaneSet::sse2: return "sse2";
    case LaneSet::avx2: return "avx2";
    case LaneSet::avx512: return "avx512";
    }
    return "unknown";
}

bool runsLaneSet(LaneSet set) {
    switch (set) {
    case LaneSet::scalar:
    case LaneSet::sse2: return true;
    case LaneSet::avx2: return WIDE_VECTORS_ON_STACK && processorRunsAvx2();
    case LaneSet::avx512: return WIDE_VECTORS_ON_STACK && processorRunsAvx512();
    }
    return false;
}

LaneSet chosenLaneSet() {
    static const LaneSet chosen = [] {
        const char* named = std::getenv("GEOIDBATCH_LANES");
        for (const LaneSet set : LANE_SETS) {
            if (named != nullptr && std::strcmp(named, laneSetName(set)) == 0 && runsLaneSet(set)) return set;
        }
        return widestLaneSet();
    }();
    return chosen;
}

void interpolateCellsIn(LaneSet set, std::span<const Grid> grids, const ServingCell cells[], int count, Fit fits[],
                        SixWindowRows& recent) {
    switch (set) {
    case LaneSet::scalar: interpolateCellsScalar(grids, cells, count, fits, recent); return;
    case LaneSet::sse2: interpolateCellsInSse2(grids, cells, count, fits, recent); return;
#ifdef GEOIDBATCH_X86_TARGETS
    case LaneSet::avx2: interpolateCellsInAvx2(grids, cells, count, fits, recent); return;
    case LaneSet::avx512: interpolateCellsInAvx512(grids, cells, count, fits, recent); return;
#else
    case LaneSet::avx2:
    case LaneSet::avx512: break;
#endif
    }
    interpolateCellsScalar(grids, cells, count, fits, recent);
}

void interpolateCells(std::span<const Grid> grids, const ServingCell cells[], int count, Fit fits[],
                      SixWindowRows& recent) {
    interpolateCellsIn(chosenLaneSet(), grids, cells, count, fits, recent);
}

}  // namespace geoidbatch
