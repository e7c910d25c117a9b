#include "engine/grid_geometry.h"

#include <algorithm>
#include <cmath>
#include <utility>

#include "engine/grid_interpolation.h"
#include "engine/longitudes.h"

namespace geoidbatch {

namespace {

// Header values computed from others (a turn over a spacing, a shifted origin, a row
// reflected across a pole) are compared to this fraction of a spacing.
constexpr double TOLERANCE = 1e-6;

bool nearlyEqual(double a, double b, double spacing) { return std::fabs(a - b) <= TOLERANCE * spacing; }

// `index` moved by whole multiples of `count` onto 0..count - 1 (itself when count is 0).
std::int64_t wrapped(std::int64_t index, std::int64_t count) {
    if (count == 0) return index;
    const std::int64_t r = index % count;
    return r < 0 ? r + count : r;
}

// Whether rows reflected across a pole land on rows: twice the distance from row 0 to
// the pole must be a whole number of spacings, `offset`, which row -1 - k reflects onto
// less k.
bool reflectionOffset(double twiceToPole, double spacing, std::int64_t& offset) {
    const double steps = twiceToPole / spacing;
    const double whole = std::round(steps);
    if (!nearlyEqual(steps * spacing, whole * spacing, spacing)) return false;
    offset = static_cast<std::int64_t>(whole);
    return true;
}

// Whether the engine covers `position` in the grid of `header` and fits it with the full
// 6x6 window: its own coverage test, cell location and window choice decide.
bool fitsFullWindow(const GridHeader& header, const LatLon& position) {
    const GridEntry entry = gridEntryFromHeader(header);
    if (!covers(coveredExtent(entry), position)) return false;
    const CellLocation cell = locateCell(entry, position);
    return chooseWindow(entry, cell) == WindowKind::spline6;
}

// The block from `first` to `last` with `padding` more on each side.
GridHeader paddedBlock(const GridHeader& source, const NodeIndex& first, const NodeIndex& last,
                       const Padding& padding) {
    return subgridHeader(source, NodeIndex{first.row - padding.south, first.column - padding.west},
                         NodeIndex{last.row + padding.north, last.column + padding.east});
}

// The node of the block's edge on `side` that `count` more rows or columns reach.
NodeIndex beyondSide(const NodeIndex& first, const NodeIndex& last, int Padding::*side, int count) {
    if (side == &Padding::south) return NodeIndex{first.row - count, first.column};
    if (side == &Padding::north) return NodeIndex{last.row + count, first.column};
    if (side == &Padding::west) return NodeIndex{first.row, first.column - count};
    return NodeIndex{first.row, last.column + count};
}

// Node indices beyond this are no node of any grid: a bound so far off stands for "all".
constexpr std::int64_t FARTHEST_INDEX = std::int64_t{1} << 50;

// The first node index k, counted from `origin` in steps of `spacing`, whose position
// k x spacing + origin lies at or above `bound` less the tolerance.
std::int64_t firstAtOrAbove(double origin, double spacing, double bound) {
    const double estimate = std::ceil((bound - origin) / spacing);
    if (!(std::fabs(estimate) < static_cast<double>(FARTHEST_INDEX)))
        return estimate < 0 ? -FARTHEST_INDEX : FARTHEST_INDEX;
    const double slack = TOLERANCE * spacing;
    auto k = static_cast<std::int64_t>(estimate);
    while (static_cast<double>(k - 1) * spacing + origin >= bound - slack) --k;
    while (static_cast<double>(k) * spacing + origin < bound - slack) ++k;
    return k;
}

// The last node index whose position lies at or below `bound` plus the tolerance.
std::int64_t lastAtOrBelow(double origin, double spacing, double bound) {
    const double estimate = std::floor((bound - origin) / spacing);
    if (!(std::fabs(estimate) < static_cast<double>(FARTHEST_INDEX)))
        return estimate < 0 ? -FARTHEST_INDEX : FARTHEST_INDEX;
    const double slack = TOLERANCE * spacing;
    auto k = static_cast<std::int64_t>(estimate);
    while (static_cast<double>(k + 1) * spacing + origin <= bound + slack) ++k;
    while (static_cast<double>(k) * spacing + origin > bound + slack) --k;
    return k;
}

// The node indices from `first` to `last` inside [low, high]: a range between two
// adjacent node lines takes both, and one beyond the grid's `count` nodes is cut to it
// unless the grid repeats (`repeats`).
bool nodeRange(std::int64_t count, bool repeats, std::int64_t& first, std::int64_t& last) {
    if (last == first - 1) std::swap(first, last);
    if (!repeats) {
        first = std::max<std::int64_t>(first, 0);
        last = std::min(last, count - 1);
    }
    return first <= last;
}

// The whole turns (in degrees) by which the source's longitudes lie west of the box's
// where the box meets the most of the source: a box moved to start at or east of the
// source's first column, or one turn west of that.
double turnsOntoSource(const GridHeader& source, const LongitudeSpan& box) {
    const double start = turnedInto(TurnFrom{source.westLon - TOLERANCE * source.lonSpacing}, box.west);
    const double sourceEast = gridEntryFromHeader(source).eastLon;
    const auto shared = [&](double west) {
        return std::min(west + (box.east - box.west), sourceEast) - std::max(west, source.westLon);
    };
    const double west = shared(start - FULL_TURN) > shared(start) ? start - FULL_TURN : start;
    return std::round((box.west - west) / FULL_TURN) * FULL_TURN;
}

}  // namespace

GridExtent spannedExtent(const GridEntry& entry) {
    return GridExtent{entry.southLat, entry.northLat, entry.westLon, entry.eastLon};
}

GridExtent coveredExtent(const GridEntry& entry) {
    return GridExtent{entry.southLat + entry.latSpacing, entry.northLat - entry.latSpacing,
                      entry.westLon + entry.lonSpacing, entry.eastLon - entry.lonSpacing};
}

std::optional<GridExtent> largestSharedArea(const GridExtent& first, const GridExtent& second) {
    std::optional<GridExtent> largest;
    double largestArea = 0;
    for (const double shift : {0.0, -FULL_TURN, FULL_TURN}) {
        const GridExtent area{std::max(first.southLat, second.southLat), std::min(first.northLat, second.northLat),
                              std::max(first.westLon, second.westLon + shift),
                              std::min(first.eastLon, second.eastLon + shift)};
        if (!(area.southLat <= area.northLat && area.westLon <= area.eastLon)) continue;
        const double size = (area.northLat - area.southLat) * (area.eastLon - area.westLon);
        if (!largest || size > largestArea) {
            largest = area;
            largestArea = size;
        }
    }
    return largest;
}

std::int32_t columnsPerTurn(const GridHeader& header) {
    const double spacing = header.lonSpacing;
    if (nearlyEqual(header.columnCount * spacing, FULL_TURN, spacing)) return header.columnCount;
    if (nearlyEqual((header.columnCount - 1.0) * spacing, FULL_TURN, spacing)) return header.columnCount - 1;
    return 0;
}

bool spansAllLongitudes(const GridHeader& header) { return columnsPerTurn(header) != 0; }

bool reachesPole(const GridHeader& header, Pole pole) {
    const GridEntry entry = gridEntryFromHeader(header);
    const double reach = header.latSpacing * (1 + TOLERANCE);
    return pole == Pole::south ? entry.southLat <= -90.0 + reach : entry.northLat >= 90.0 - reach;
}

bool coversEveryLongitude(const GridExtent& covered) { return covered.westLon <= 0.0 && covered.eastLon >= FULL_TURN; }

bool coversPole(const GridExtent& covered, Pole pole) {
    return pole == Pole::south ? covered.southLat <= -90.0 : covered.northLat >= 90.0;
}

double turnsForTheBatchRun(const GridHeader& header) {
    const GridExtent covered = coveredExtent(gridEntryFromHeader(header));
    if (spansAllLongitudes(header) || !(covered.eastLon - covered.westLon < FULL_TURN)) return 0.0;
    const LongitudeSpan placed = placedForTheBatchRun(covered.westLon, covered.eastLon);
    return std::round((placed.west - covered.westLon) / FULL_TURN);
}

bool longitudesTheBatchRunMisses(const GridEntry& entry, LongitudeSpan& missed) {
    const GridExtent covered = coveredExtent(entry);
    const double from = std::max(covered.westLon, covered.eastLon - FULL_TURN);
    const double to = std::min(0.0, covered.eastLon);
    if (!(from < to)) return false;
    // The covered strip west of 0 of a grid whose columns start the fewest spacings west
    // of 0 that give longitude 0 the full window, as a cut at 0 leaves it.
    for (int columns = 0; columns <= MAX_PADDING; ++columns) {
        const GridHeader probe{-MAX_PADDING,        -columns * entry.lonSpacing, 1.0, entry.lonSpacing,
                               2 * MAX_PADDING + 1, columns + MAX_PADDING + 1,   0};
        if (!fitsFullWindow(probe, LatLon{0.0, 0.0})) continue;
        if (from >= coveredExtent(gridEntryFromHeader(probe)).westLon) return false;
        break;
    }
    missed = LongitudeSpan{from, to};
    return true;
}

bool quadraticFitReaches(const GridEntry& entry, const NodeIndex& node) {
    return node.row >= std::int64_t{entry.rowCount} - 3 || node.column >= std::int64_t{entry.columnCount} - 3;
}

GridHeader subgridHeader(const GridHeader& header, const NodeIndex& first, const NodeIndex& last) {
    GridHeader subgrid = header;
    subgrid.southLat = static_cast<double>(first.row) * header.latSpacing + header.southLat;
    subgrid.westLon = static_cast<double>(first.column) * header.lonSpacing + header.westLon;
    subgrid.rowCount = static_cast<std::int32_t>(last.row - first.row + 1);
    subgrid.columnCount = static_cast<std::int32_t>(last.column - first.column + 1);
    return subgrid;
}

NodeSourcing::NodeSourcing(const GridHeader& source) : source_(source), turn_(geoidbatch::columnsPerTurn(source)) {
    if (turn_ == 0 || turn_ % 2 != 0) return;
    const GridEntry entry = gridEntryFromHeader(source);
    reflectsSouth_ = reachesPole(source, Pole::south) &&
                     reflectionOffset(-180.0 - 2.0 * entry.southLat, entry.latSpacing, southOffset_);
    reflectsNorth_ = reachesPole(source, Pole::north) &&
                     reflectionOffset(180.0 - 2.0 * entry.southLat, entry.latSpacing, northOffset_);
}

std::optional<NodeIndex> NodeSourcing::sourceOf(const NodeIndex& node) const {
    NodeIndex from = node;
    if (node.row < 0 || node.row >= source_.rowCount) {
        if (node.row < 0 ? !reflectsSouth_ : !reflectsNorth_) return std::nullopt;
        from.row = (node.row < 0 ? southOffset_ : northOffset_) - node.row;
        from.column = node.column + turn_ / 2;
        if (from.row < 0 || from.row >= source_.rowCount) return std::nullopt;
    }
    if (turn_ != 0) {
        from.column = wrapped(from.column, turn_);
    } else if (from.column < 0 || from.column >= source_.columnCount) {
        return std::nullopt;
    }
    return from;
}

int availablePadding(const NodeSourcing& sourcing, const NodeIndex& first, const NodeIndex& last, int Padding::*side) {
    int count = 0;
    while (count < MAX_PADDING && sourcing.sourceOf(beyondSide(first, last, side, count + 1))) ++count;
    return count;
}

std::optional<int> fewestPadding(const NodeSourcing& sourcing, const NodeIndex& first, const NodeIndex& last,
                                 int Padding::*side, const LatLon& position) {
    // The other sides get room enough that only this one decides.
    Padding padding{MAX_PADDING, MAX_PADDING, MAX_PADDING, MAX_PADDING};
    const int available = availablePadding(sourcing, first, last, side);
    for (padding.*side = 0; padding.*side <= available; ++(padding.*side)) {
        if (fitsFullWindow(paddedBlock(sourcing.source(), first, last, padding), position)) return padding.*side;
    }
    return std::nullopt;
}

BoxCut planBoxCut(const NodeSourcing& sourcing, const GridExtent& box) {
    BoxCut cut;
    if (!std::isfinite(box.southLat) || !std::isfinite(box.northLat) || !std::isfinite(box.westLon) ||
        !std::isfinite(box.eastLon)) {
        cut.refusal = BoxRefusal::notFinite;
        return cut;
    }
    if (box.southLat > box.northLat) {
        cut.refusal = BoxRefusal::southNorthOfNorth;
        return cut;
    }
    const GridHeader& source = sourcing.source();
    const LongitudeSpan placed = placedForTheBatchRun(box.westLon, box.eastLon);
    const double turns = turnsOntoSource(source, placed);
    const double sourceWest = placed.west - turns;
    const double sourceEast = placed.east - turns;
    NodeIndex first{firstAtOrAbove(source.southLat, source.latSpacing, box.southLat),
                    firstAtOrAbove(source.westLon, source.lonSpacing, sourceWest)};
    NodeIndex last{lastAtOrBelow(source.southLat, source.latSpacing, box.northLat),
                   lastAtOrBelow(source.westLon, source.lonSpacing, sourceEast)};
    if (!nodeRange(source.rowCount, false, first.row, last.row) ||
        !nodeRange(source.columnCount, sourcing.columnsPerTurn() != 0, first.column, last.column)) {
        cut.refusal = BoxRefusal::noNodeInside;
        return cut;
    }

    // The edges of the box that lie within the block's reach, and a line through its middle.
    const NodeIndex middle{first.row + (last.row - first.row) / 2, first.column + (last.column - first.column) / 2};
    const GridHeader block = subgridHeader(source, middle, middle);
    const double middleLat = block.southLat;
    const double middleLon = block.westLon;
    struct Need {
        int Padding::*side;
        LatLon position;
    };
    const Need needs[] = {{&Padding::south, {box.southLat, middleLon}},
                          {&Padding::north, {box.northLat, middleLon}},
                          {&Padding::west, {middleLat, sourceWest}},
                          {&Padding::east, {middleLat, sourceEast}}};
    Padding padding;
    for (const Need& need : needs) {
        padding.*need.side = fewestPadding(sourcing, first, last, need.side, need.position)
                                 .value_or(availablePadding(sourcing, first, last, need.side));
    }
    cut.first = NodeIndex{first.row - padding.south, first.column - padding.west};
    cut.header = paddedBlock(source, first, last, padding);
    // What the cut holds decides where the batch run finds it best, as for any grid.
    const double toBatchRun = turnsForTheBatchRun(cut.header) * FULL_TURN;
    cut.header.westLon = cut.header.westLon + toBatchRun;
    const GridExtent covered = coveredExtent(gridEntryFromHeader(cut.header));
    cut.coversBox = covers(covered, LatLon{box.southLat, sourceWest + toBatchRun}) &&
                    covers(covered, LatLon{box.northLat, sourceEast + toBatchRun});
    return cut;
}

TurnRotation rotationOntoZero(const GridHeader& header) {
    const double spacing = header.lonSpacing;
    const double shift = std::ceil(-header.westLon / spacing - TOLERANCE);
    TurnRotation rotation;
    rotation.firstColumn = wrapped(static_cast<std::int64_t>(shift), columnsPerTurn(header));
    rotation.westLon = header.westLon + shift * spacing;
    if (std::fabs(rotation.westLon) <= TOLERANCE * spacing) rotation.westLon = 0.0;
    return rotation;
}

GlobalWrap planGlobalWrap(const GridHeader& header) {
    GlobalWrap wrap;
    const std::int32_t turn = columnsPerTurn(header);
    if (turn == 0) {
        wrap.refusal = WrapRefusal::notRoundTheGlobe;
        return wrap;
    }
    GridHeader base = header;
    base.westLon = rotationOntoZero(header).westLon;
    base.columnCount = turn;
    const NodeSourcing sourcing(base);
    const bool reaches[2] = {reachesPole(base, Pole::south), reachesPole(base, Pole::north)};
    wrap.reachesSouthPole = reaches[0];
    wrap.reachesNorthPole = reaches[1];
    for (const Pole pole : {Pole::south, Pole::north}) {
        if (!reaches[static_cast<int>(pole)] || sourcing.reflects(pole)) continue;
        wrap.refusal = turn % 2 != 0 ? WrapRefusal::oddColumnsPerTurn : WrapRefusal::rowsDoNotReflect;
        wrap.pole = pole;
        return wrap;
    }
    const NodeIndex first{0, 0};
    const NodeIndex last{base.rowCount - 1, turn - 1};
    // A row and a column near the middle, far from every edge.
    const GridEntry entry = gridEntryFromHeader(base);
    const std::int64_t middleRow = base.rowCount / 2;
    const std::int64_t middleColumn = turn / 2;
    const double middleLat = entry.southLat + static_cast<double>(middleRow) * base.latSpacing;
    const double middleLon = base.westLon + static_cast<double>(middleColumn) * base.lonSpacing;
    struct Need {
        int Padding::*side;
        LatLon position;
        WrapNeed what;
        bool wanted;
    };
    const Need needs[] = {{&Padding::west, {middleLat, 0.0}, WrapNeed::longitude0, true},
                          {&Padding::east, {middleLat, FULL_TURN}, WrapNeed::longitude360, true},
                          {&Padding::south, {-90.0, middleLon}, WrapNeed::southPole, reaches[0]},
                          {&Padding::north, {90.0, middleLon}, WrapNeed::northPole, reaches[1]}};
    for (const Need& need : needs) {
        if (!need.wanted) continue;
        const std::optional<int> count = fewestPadding(sourcing, first, last, need.side, need.position);
        if (!count) {
            wrap.refusal = WrapRefusal::tooFewRowsOrColumns;
            wrap.need = need.what;
            return wrap;
        }
        wrap.padding.*need.side = *count;
    }
    return wrap;
}

}  // namespace geoidbatch
