#include "convert/grid_transform.h"

#include <cmath>
#include <cstdint>

#include "format/grid_format.h"
#include "engine/grid_interpolation.h"

namespace geoidbatch {

namespace {

// Header values computed from others (a turn over a spacing, a shifted origin) are
// compared to this fraction of a spacing.
constexpr double TOLERANCE = 1e-6;
// More copied columns or reflected rows than this would mean a window far wider than six.
constexpr int MAX_PADDING = 16;

bool nearlyEqual(double a, double b, double spacing) { return std::fabs(a - b) <= TOLERANCE * spacing; }

// The columns of one turn: columnCount, or one less when the last repeats the first; 0
// for a grid that does not go around the globe.
std::int64_t columnsPerTurn(const GridHeader& header) {
    const double spacing = header.lonSpacing;
    if (nearlyEqual(header.columnCount * spacing, 360.0, spacing)) return header.columnCount;
    if (nearlyEqual((header.columnCount - 1.0) * spacing, 360.0, spacing)) return header.columnCount - 1;
    return 0;
}

std::int64_t wrapped(std::int64_t index, std::int64_t count) {
    const std::int64_t r = index % count;
    return r < 0 ? r + count : r;
}

// Whether a position lies in the grid's covered area and gets the 6x6 window there.
bool fitsSixBySix(const GridHeader& header, double lat, double lon) {
    const GridEntry entry = gridEntryFromHeader(header);
    if (!covers(coveredExtent(entry), lat, lon)) return false;
    const CellLocation cell = locateCell(entry, lat, lon);
    return chooseWindow(entry, cell.rowIndex, cell.columnIndex) == WindowKind::spline6;
}

// The padded header: `before` and `after` extra rows, `west` and `east` extra columns.
struct Padding {
    int south = 0;
    int north = 0;
    int west = 0;
    int east = 0;
};

GridHeader paddedHeader(const GridHeader& source, std::int64_t columns, const Padding& padding) {
    GridHeader header = source;
    header.southLat = source.southLat - padding.south * source.latSpacing;
    header.westLon = source.westLon - padding.west * source.lonSpacing;
    header.rowCount = source.rowCount + padding.south + padding.north;
    header.columnCount = static_cast<std::int32_t>(columns + padding.west + padding.east);
    return header;
}

// The fewest extra rows or columns on one side for which `fits` holds; the engine's own
// cell location and window choice decide, so the count is right to the last bit.
template <typename Fits>
int fewestFor(Padding padding, int Padding::*side, Fits fits, const char* what) {
    for (padding.*side = 0; padding.*side <= MAX_PADDING; ++(padding.*side)) {
        if (fits(padding)) return padding.*side;
    }
    throw GridFileError(std::string("--global: no number of copied columns or reflected rows gives ") + what +
                        " a 6x6 window; the grid has too few rows or columns");
}

// Whether rows reflected across a pole land on rows: 2 x southLat (or the distance to
// the north pole) must be a whole number of spacings. The index of the row that row -1
// (below the grid) reflects onto, counted like the grid's, else nothing.
bool reflectionOffset(double twiceToPole, double spacing, std::int64_t& offset) {
    const double steps = twiceToPole / spacing;
    const double whole = std::round(steps);
    if (!nearlyEqual(steps * spacing, whole * spacing, spacing)) return false;
    offset = static_cast<std::int64_t>(whole);
    return true;
}

}  // namespace

bool spansAllLongitudes(const GridHeader& header) { return columnsPerTurn(header) != 0; }

NodeGrid onEastLongitudes(NodeGrid grid, std::string& warning) {
    GridHeader& header = grid.header;
    const double spacing = header.lonSpacing;
    const std::int64_t turn = columnsPerTurn(header);
    if (turn != 0) {
        // The column whose longitude, moved by whole turns, is the least at or east of 0.
        const double shift = std::ceil(-header.westLon / spacing - TOLERANCE);
        const std::int64_t first = wrapped(static_cast<std::int64_t>(shift), turn);
        double west = header.westLon + shift * spacing;
        if (std::fabs(west) <= TOLERANCE * spacing) west = 0.0;
        if (first == 0 && turn == header.columnCount && west == header.westLon) return grid;
        NodeGrid rotated;
        rotated.header = header;
        rotated.header.westLon = west;
        rotated.header.columnCount = static_cast<std::int32_t>(turn);
        rotated.nodes.reserve(static_cast<std::size_t>(header.rowCount * turn));
        for (std::int64_t row = 0; row < header.rowCount; ++row) {
            for (std::int64_t column = 0; column < turn; ++column) {
                rotated.nodes.push_back(grid.at(row, wrapped(column + first, turn)));
            }
        }
        return rotated;
    }
    const GridEntry entry = gridEntryFromHeader(header);
    if (entry.eastLon < 0.0 || entry.westLon >= 360.0) {
        header.westLon -= 360.0 * std::floor(header.westLon / 360.0);
    } else if (entry.westLon < 0.0) {
        warning = "the grid crosses 0 (" + std::to_string(entry.westLon) + ".." + std::to_string(entry.eastLon) +
                  ") without going around the globe: positions west of 0 are compared as 360 less, which it "
                  "does not reach; cut it in two with --box";
    }
    return grid;
}

NodeGrid wrapGlobal(const NodeGrid& grid, std::string& warning) {
    const GridHeader& source = grid.header;
    const std::int64_t turn = columnsPerTurn(source);
    if (turn == 0) {
        throw GridFileError("--global needs a grid that goes around the globe: " + std::to_string(source.columnCount) +
                            " columns of " + std::to_string(source.lonSpacing) + " degrees do not make 360");
    }
    if (turn % 2 != 0) throw GridFileError("--global needs an even number of columns per turn, to reflect rows onto L + 180");
    const double latSpacing = source.latSpacing;
    const GridEntry entry = gridEntryFromHeader(source);
    std::int64_t southOffset = 0;
    std::int64_t northOffset = 0;
    const bool reachesSouth = entry.southLat <= -90.0 + latSpacing * (1 + TOLERANCE);
    const bool reachesNorth = entry.northLat >= 90.0 - latSpacing * (1 + TOLERANCE);
    if (reachesSouth && !reflectionOffset(-180.0 - 2.0 * source.southLat, latSpacing, southOffset)) {
        throw GridFileError("--global: rows do not reflect onto rows across the south pole");
    }
    if (reachesNorth && !reflectionOffset(180.0 - 2.0 * source.southLat, latSpacing, northOffset)) {
        throw GridFileError("--global: rows do not reflect onto rows across the north pole");
    }
    if (!reachesSouth || !reachesNorth) {
        warning = std::string("the grid stops short of the ") +
                  (!reachesSouth && !reachesNorth ? "poles" : !reachesSouth ? "south pole" : "north pole") +
                  ": only its columns are wrapped there";
    }

    GridHeader base = source;
    base.columnCount = static_cast<std::int32_t>(turn);
    // A row and a column near the middle, far from every edge.
    const std::int64_t middleRow = source.rowCount / 2;
    const std::int64_t middleColumn = turn / 2;
    const double middleLat = entry.southLat + static_cast<double>(middleRow) * latSpacing;
    const double middleLon = base.westLon + static_cast<double>(middleColumn) * base.lonSpacing;
    Padding padding;
    padding.west = fewestFor(padding, &Padding::west,
                             [&](const Padding& p) { return fitsSixBySix(paddedHeader(base, turn, p), middleLat, 0.0); },
                             "longitude 0");
    padding.east = fewestFor(padding, &Padding::east,
                             [&](const Padding& p) { return fitsSixBySix(paddedHeader(base, turn, p), middleLat, 360.0); },
                             "longitude 360");
    if (reachesSouth) {
        padding.south = fewestFor(padding, &Padding::south,
                                  [&](const Padding& p) { return fitsSixBySix(paddedHeader(base, turn, p), -90.0, middleLon); },
                                  "the south pole");
    }
    if (reachesNorth) {
        padding.north = fewestFor(padding, &Padding::north,
                                  [&](const Padding& p) { return fitsSixBySix(paddedHeader(base, turn, p), 90.0, middleLon); },
                                  "the north pole");
    }

    NodeGrid result;
    result.header = paddedHeader(base, turn, padding);
    const std::int64_t rows = result.header.rowCount;
    const std::int64_t columns = result.header.columnCount;
    result.nodes.reserve(static_cast<std::size_t>(rows * columns));
    for (std::int64_t row = 0; row < rows; ++row) {
        const std::int64_t u = row - padding.south;
        std::int64_t sourceRow = u;
        std::int64_t columnShift = 0;
        if (u < 0 || u >= source.rowCount) {
            sourceRow = (u < 0 ? southOffset : northOffset) - u;
            columnShift = turn / 2;
            if (sourceRow < 0 || sourceRow >= source.rowCount) {
                throw GridFileError("--global: a row reflected across a pole lies outside the grid");
            }
        }
        for (std::int64_t column = 0; column < columns; ++column) {
            result.nodes.push_back(grid.at(sourceRow, wrapped(column - padding.west + columnShift, turn)));
        }
    }
    return result;
}

NodeGrid cutBox(const NodeGrid& grid, const Box& box) {
    const GridHeader& header = grid.header;
    const double west = box.westLon < 0.0 ? box.westLon + 360.0 : box.westLon;
    const double east = box.eastLon < 0.0 ? box.eastLon + 360.0 : box.eastLon;
    if (!(box.southLat <= box.northLat)) throw GridFileError("--box: the south latitude lies north of the north one");
    if (!(west <= east)) throw GridFileError("--box: the box crosses longitude 0; cut two boxes, one on each side");

    // Node lines within a millionth of a spacing of a bound count as on it.
    const auto firstAtOrAbove = [](double origin, double spacing, std::int64_t count, double bound) {
        std::int64_t k = 0;
        while (k < count && static_cast<double>(k) * spacing + origin < bound - TOLERANCE * spacing) ++k;
        return k;
    };
    const auto lastAtOrBelow = [](double origin, double spacing, std::int64_t count, double bound) {
        std::int64_t k = count - 1;
        while (k >= 0 && static_cast<double>(k) * spacing + origin > bound + TOLERANCE * spacing) --k;
        return k;
    };
    const std::int64_t firstRow = firstAtOrAbove(header.southLat, header.latSpacing, header.rowCount, box.southLat);
    const std::int64_t lastRow = lastAtOrBelow(header.southLat, header.latSpacing, header.rowCount, box.northLat);
    const std::int64_t firstColumn = firstAtOrAbove(header.westLon, header.lonSpacing, header.columnCount, west);
    const std::int64_t lastColumn = lastAtOrBelow(header.westLon, header.lonSpacing, header.columnCount, east);
    if (firstRow > lastRow || firstColumn > lastColumn) throw GridFileError("--box: no node of the grid lies inside the box");

    NodeGrid result;
    result.header = header;
    result.header.southLat = static_cast<double>(firstRow) * header.latSpacing + header.southLat;
    result.header.westLon = static_cast<double>(firstColumn) * header.lonSpacing + header.westLon;
    result.header.rowCount = static_cast<std::int32_t>(lastRow - firstRow + 1);
    result.header.columnCount = static_cast<std::int32_t>(lastColumn - firstColumn + 1);
    result.nodes.reserve(static_cast<std::size_t>(result.header.rowCount) *
                         static_cast<std::size_t>(result.header.columnCount));
    for (std::int64_t row = firstRow; row <= lastRow; ++row) {
        for (std::int64_t column = firstColumn; column <= lastColumn; ++column) result.nodes.push_back(grid.at(row, column));
    }
    return result;
}

}  // namespace geoidbatch
