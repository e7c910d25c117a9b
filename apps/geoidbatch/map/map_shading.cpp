#include "map/map_shading.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "engine/grid_access.h"

namespace geoidbatch {

namespace {

// Where one cell of the frame falls on one grid along an axis: its bounds clipped to the
// grid, in the frame's degrees, and the node nearest its middle (0: the cell misses the grid).
struct CellOnGrid {
    std::int64_t node = 0;
    double low = 0;
    double high = 0;
    double shift = 0;
    // The nodes inside the cell, first and last (first > last when none is).
    std::int64_t first = 1;
    std::int64_t last = 0;
};

// One axis of a grid: `count` nodes from `origin`, `spacing` apart, in degrees.
struct GridAxis {
    double origin = 0;
    double spacing = 0;
    std::int64_t count = 0;
};

// The nodes of `axis` whose positions lie in the cell's bounds, moved back by its shift
// onto the grid's own longitudes.
void nodesWithin(CellOnGrid& cell, const GridAxis& axis) {
    const double low = cell.low - cell.shift;
    const double high = cell.high - cell.shift;
    cell.first =
        std::max<std::int64_t>(1, static_cast<std::int64_t>(std::ceil((low - axis.origin) / axis.spacing)) + 1);
    cell.last = std::min<std::int64_t>(axis.count,
                                       static_cast<std::int64_t>(std::floor((high - axis.origin) / axis.spacing)) + 1);
}

std::int64_t nearestNode(double offset, double spacing, std::int64_t count) {
    return std::clamp<std::int64_t>(std::llround(offset / spacing) + 1, 1, count);
}

CellOnGrid rowOnGrid(const GridEntry& entry, double south, double north) {
    if (north < entry.southLat || south > entry.northLat) return {};
    const double middle = std::clamp((south + north) / 2.0, entry.southLat, entry.northLat);
    CellOnGrid cell{nearestNode(middle - entry.southLat, entry.latSpacing, entry.rowCount),
                    std::max(south, entry.southLat), std::min(north, entry.northLat)};
    nodesWithin(cell, GridAxis{.origin = entry.southLat, .spacing = entry.latSpacing, .count = entry.rowCount});
    return cell;
}

CellOnGrid columnOnGrid(const GridEntry& entry, double west, double east) {
    const double width = east - west;
    // The cell's middle on the grid's own longitudes, the turn that meets the grid first.
    const double onGrid = lonFrom(entry.westLon - width / 2.0, (west + east) / 2.0);
    if (!(onGrid <= entry.eastLon + width / 2.0)) return {};
    const double shift = (west + east) / 2.0 - onGrid;
    const double middle = std::clamp(onGrid, entry.westLon, entry.eastLon);
    // A grid that reaches around the globe fills the cell on both sides of its own edge.
    const double low = entry.eastLon - 360.0 + shift >= west ? west : std::max(west, entry.westLon + shift);
    const double high = entry.westLon + 360.0 + shift <= east ? east : std::min(east, entry.eastLon + shift);
    CellOnGrid cell{nearestNode(middle - entry.westLon, entry.lonSpacing, entry.columnCount), low, high, shift};
    nodesWithin(cell, GridAxis{.origin = entry.westLon, .spacing = entry.lonSpacing, .count = entry.columnCount});
    return cell;
}

// Whether a node inside the cell is NaN: a cell shows the node nearest its middle, but a
// NaN node anywhere in it shows, so that sampling never hides a hole. Nodes the file does
// not hold are NaN and found from its length: the nodes read are at most those it holds.
bool anyNaN(const GridView& grid, const CellOnGrid& row, const CellOnGrid& column) {
    if (row.first > row.last || column.first > column.last) return false;
    if (!grid.holds(NodeIndex{row.last - 1, column.last - 1})) return true;
    float values[8];
    for (std::int64_t r = row.first; r <= row.last; ++r) {
        for (std::int64_t c = column.first; c <= column.last; c += 8) {
            const int count = static_cast<int>(std::min<std::int64_t>(8, column.last - c + 1));
            grid.nodeRun(NodeIndex{r - 1, c - 1}, count, values);
            if (std::any_of(values, values + count, [](float v) { return std::isnan(v); })) return true;
        }
    }
    return false;
}

GridSamples sampleGrid(const GridView& grid, std::size_t index, const MapFrame& frame, const Shading& shading) {
    GridSamples samples;
    samples.grid = index;
    std::vector<CellOnGrid> rows(shading.cellRows);
    std::vector<CellOnGrid> columns(shading.cellColumns);
    for (std::size_t r = 0; r < rows.size(); ++r) {
        rows[r] = rowOnGrid(grid.entry(), frame.north - static_cast<double>(r + 1) * shading.cellHeight,
                            frame.north - static_cast<double>(r) * shading.cellHeight);
    }
    for (std::size_t c = 0; c < columns.size(); ++c) {
        columns[c] = columnOnGrid(grid.entry(), frame.west + static_cast<double>(c) * shading.cellWidth,
                                  frame.west + static_cast<double>(c + 1) * shading.cellWidth);
    }
    const auto span = [](const std::vector<CellOnGrid>& cells, std::size_t& first) {
        const auto hit = [](const CellOnGrid& cell) { return cell.node != 0; };
        const auto begin = std::find_if(cells.begin(), cells.end(), hit);
        const auto end = std::find_if(cells.rbegin(), cells.rend(), hit).base();
        first = static_cast<std::size_t>(begin - cells.begin());
        return begin < end ? std::vector<CellOnGrid>(begin, end) : std::vector<CellOnGrid>();
    };
    for (const CellOnGrid& row : span(rows, samples.firstRow)) {
        samples.nodeRows.push_back(row.node);
        samples.rowSouth.push_back(row.low);
        samples.rowNorth.push_back(row.high);
    }
    for (const CellOnGrid& column : span(columns, samples.firstColumn)) {
        samples.nodeColumns.push_back(column.node);
        samples.columnWest.push_back(column.low);
        samples.columnEast.push_back(column.high);
        samples.columnShift.push_back(column.shift);
    }
    samples.values.assign(samples.nodeRows.size() * samples.nodeColumns.size(),
                          std::numeric_limits<float>::quiet_NaN());
    const std::vector<CellOnGrid> rowCells(
        rows.begin() + static_cast<std::ptrdiff_t>(samples.firstRow),
        rows.begin() + static_cast<std::ptrdiff_t>(samples.firstRow + samples.nodeRows.size()));
    const std::vector<CellOnGrid> columnCells(
        columns.begin() + static_cast<std::ptrdiff_t>(samples.firstColumn),
        columns.begin() + static_cast<std::ptrdiff_t>(samples.firstColumn + samples.nodeColumns.size()));
    for (std::size_t r = 0; r < rowCells.size(); ++r) {
        if (rowCells[r].node == 0) continue;
        for (std::size_t c = 0; c < columnCells.size(); ++c) {
            if (columnCells[c].node == 0) continue;
            float& value = samples.values[r * columnCells.size() + c];
            value = grid.node(NodeIndex{rowCells[r].node - 1, columnCells[c].node - 1});
            if (anyNaN(grid, rowCells[r], columnCells[c])) value = std::numeric_limits<float>::quiet_NaN();
        }
    }
    return samples;
}

}  // namespace

Shading sampleShading(const Inspection& inspection, const MapFrame& frame) {
    Shading shading;
    shading.cellColumns = static_cast<std::size_t>(std::max(1.0, std::ceil(frame.width / SHADING_CELL)));
    shading.cellRows = static_cast<std::size_t>(std::max(1.0, std::ceil(frame.height / SHADING_CELL)));
    shading.cellWidth = (frame.east - frame.west) / static_cast<double>(shading.cellColumns);
    shading.cellHeight = (frame.north - frame.south) / static_cast<double>(shading.cellRows);
    for (std::size_t k = 0; k < inspection.grids.size(); ++k) {
        if (inspection.grids[k].grid) shading.grids.push_back(sampleGrid(*inspection.grids[k].grid, k, frame, shading));
    }
    return shading;
}

namespace {

// Whether a node of rows r0..r1 and columns c0..c1 is one the 3x3 fit cannot use. Nodes
// the file does not hold read as NaN: they are found from the file's length, so that the
// nodes read are at most those the file holds.
bool blockHasUnusable(const GridView& grid, std::int64_t r0, std::int64_t r1, std::int64_t c0, std::int64_t c1) {
    const GridEntry& entry = grid.entry();
    if (r0 < 1 || c0 < 1 || r1 > entry.rowCount || c1 > entry.columnCount || r0 > r1 || c0 > c1) return true;
    if (!grid.holds(NodeIndex{r1 - 1, c1 - 1})) return true;
    float values[8];
    for (std::int64_t row = r0; row <= r1; ++row) {
        for (std::int64_t column = c0; column <= c1; column += 8) {
            const int count = static_cast<int>(std::min<std::int64_t>(8, c1 - column + 1));
            grid.nodeRun(NodeIndex{row - 1, column - 1}, count, values);
            if (!std::all_of(values, values + count, isUsableNode)) return true;
        }
    }
    return false;
}

// The engine's answer for one position: whether it is fitted by the 3x3 window.
struct WindowProbe {
    const GridEntry& entry;
    LatLon middle;

    bool rowIsEdge(double lat) const { return windowFor(entry, LatLon{lat, middle.lon}).quadratic; }
    bool columnIsEdge(double lon) const { return windowFor(entry, LatLon{middle.lat, lon}).quadratic; }
};

// The last coordinate from `inside` towards `edge` where `isEdge` still holds, found by
// bisection (the windows change once between the middle and a limit of coverage).
template <typename Test>
double edgeBoundary(double inside, double edge, const Test& isEdge) {
    for (int step = 0; step < 80; ++step) {
        const double middle = inside + (edge - inside) / 2.0;
        if (middle == inside || middle == edge) break;
        (isEdge(middle) ? edge : inside) = middle;
    }
    return edge;
}

// The ranges of an axis of coverage [low, high] whose positions get the 3x3 window.
template <typename Test>
std::vector<std::pair<double, double>> edgeRanges(double low, double high, const Test& isEdge) {
    const double middle = low + (high - low) / 2.0;
    if (isEdge(middle)) return {{low, high}};
    std::vector<std::pair<double, double>> ranges;
    if (isEdge(low)) ranges.emplace_back(low, edgeBoundary(middle, low, isEdge));
    if (isEdge(high)) ranges.emplace_back(edgeBoundary(middle, high, isEdge), high);
    return ranges;
}

void addStrip(std::vector<EdgeStrip>& strips, EdgeStrip strip) {
    EdgeStrip* last = strips.empty() ? nullptr : &strips.back();
    // Neighbouring pieces of one strip are drawn as one.
    if (last != nullptr && last->grid == strip.grid && last->south == strip.south && last->north == strip.north &&
        last->east == strip.west) {
        last->east = strip.east;
    } else if (last != nullptr && last->grid == strip.grid && last->west == strip.west && last->east == strip.east &&
               last->south == strip.north) {
        last->south = strip.south;
    } else {
        strips.push_back(strip);
    }
}

void gridStrips(const GridView& grid, const GridExtent& covered, const GridSamples& samples, const MapFrame& frame,
                std::vector<EdgeStrip>& out) {
    const GridEntry& entry = grid.entry();
    const WindowProbe probe{entry, LatLon{covered.southLat + (covered.northLat - covered.southLat) / 2.0,
                                          covered.westLon + (covered.eastLon - covered.westLon) / 2.0}};
    // The 3x3 window is centred on the anchor the engine locates; rows and columns here
    // count from 1.
    const auto firstRow = [&](double lat) { return windowFor(entry, LatLon{lat, 0.0}).anchor.row; };
    const auto lastRow = [&](double lat) { return windowFor(entry, LatLon{lat, 0.0}).anchor.row + 2; };
    const auto firstColumn = [&](double lon) { return windowFor(entry, LatLon{0.0, lon}).anchor.column; };
    const auto lastColumn = [&](double lon) { return windowFor(entry, LatLon{0.0, lon}).anchor.column + 2; };
    // Bands of rows along the northern or southern limit: one piece per cell column.
    const auto rowIsEdge = [&](double lat) { return probe.rowIsEdge(lat); };
    for (const auto& [south, north] : edgeRanges(covered.southLat, covered.northLat, rowIsEdge)) {
        for (std::size_t c = 0; c < samples.nodeColumns.size(); ++c) {
            const double shift = samples.columnShift[c];
            const double west = std::max(samples.columnWest[c], covered.westLon + shift);
            const double east = std::min(samples.columnEast[c], covered.eastLon + shift);
            if (samples.nodeColumns[c] == 0 || !(west <= east)) continue;
            if (blockHasUnusable(grid, firstRow(south), lastRow(north), firstColumn(west - shift),
                                 lastColumn(east - shift))) {
                addStrip(out, {samples.grid, west, east, south, north});
            }
        }
    }
    // Bands of columns along the eastern or western limit: one piece per cell row.
    const auto columnIsEdge = [&](double lon) { return probe.columnIsEdge(lon); };
    for (const auto& [west, east] : edgeRanges(covered.westLon, covered.eastLon, columnIsEdge)) {
        const double shift = frame.placed(west) - west;
        if (!(west + shift <= frame.east)) continue;
        for (std::size_t r = 0; r < samples.nodeRows.size(); ++r) {
            const double south = std::max(samples.rowSouth[r], covered.southLat);
            const double north = std::min(samples.rowNorth[r], covered.northLat);
            if (samples.nodeRows[r] == 0 || !(south <= north)) continue;
            if (blockHasUnusable(grid, firstRow(south), lastRow(north), firstColumn(west), lastColumn(east))) {
                addStrip(out, {samples.grid, west + shift, std::min(frame.east, east + shift), south, north});
            }
        }
    }
}

}  // namespace

std::vector<EdgeStrip> edgeFitStrips(const Inspection& inspection, const MapFrame& frame, const Shading& shading) {
    std::vector<EdgeStrip> strips;
    for (const GridSamples& samples : shading.grids) {
        const InspectedGrid& inspected = inspection.grids[samples.grid];
        gridStrips(*inspected.grid, inspected.report.covered, samples, frame, strips);
    }
    return strips;
}

}  // namespace geoidbatch
