// Heights of a lattice of positions. Every position is searched for as a bulk query
// searches, and fitted by the same operations; what the lattice saves is work that
// depends on one axis alone. A latitude is converted and placed among each grid's rows
// once for its lattice row, a longitude among the columns once for its lattice column;
// and the 6x6 fit's work along the window's rows, which depends on the grid row, the
// window and the column fraction alone, is shared by every position of a lattice column
// within one grid row. A raster finer than the grid has dozens to thousands of such
// positions.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <string>

#include "geoidbatch/grid_set.h"

#include "engine/grid_interpolation.h"
#include "engine/grid_set_internal.h"

namespace geoidbatch {

namespace {

// Lattice columns whose prepared windows are kept while the rows pass, on the stack.
constexpr std::size_t TILE_COLUMNS = 64;

// A lattice column's last 6x6 window, and the position it was prepared for.
struct PreparedColumn {
    int gridIndex = -1;
    std::int32_t rowIndex = 0;
    std::int32_t columnIndex = 0;
    float columnFraction = 0;
    SixWindowColumn window;

    bool servesAlike(const ServingCell& located) const {
        return gridIndex == located.gridIndex && rowIndex == located.cell.rowIndex &&
               columnIndex == located.cell.columnIndex && columnFraction == located.cell.columnFraction;
    }
};

Fit fitLocated(const Loaded& set, const ServingCell& located, PreparedColumn& prepared, SixWindowRows& recent) {
    const Grid& grid = set.grids[static_cast<std::size_t>(located.gridIndex)];
    const CellLocation& cell = located.cell;
    if (chooseWindow(grid.entry, cell) != WindowKind::spline6) {
        return interpolateCell(grid, cell);
    }
    if (!prepared.servesAlike(located)) {
        prepareSixWindowColumn(set.grids, located, recent, prepared.window);
        prepared.gridIndex = located.gridIndex;
        prepared.rowIndex = cell.rowIndex;
        prepared.columnIndex = cell.columnIndex;
        prepared.columnFraction = cell.columnFraction;
    }
    return sixWindowAt(prepared.window, cell.rowFraction);
}

struct LatticeOutput {
    double* values;
    Status* statuses;     // may be null
    std::int32_t* grids;  // may be null
};

// A lattice row's latitude, or a lattice column's longitude, in one grid: whether the
// grid covers it, and where it lies among the grid's rows or columns.
struct AxisCover {
    bool covered = false;
    AxisPlace place;
};

// A lattice column's longitude in one grid, as the rule compares it and turned into the
// grid's range.
struct ColumnCover {
    AxisCover compared;
    AxisCover turned;
};

// A lattice position as searchGrids asks of it, from its row's and its column's covers.
class LatticePlace {
public:
    LatticePlace(const AxisCover* row, const ColumnCover* column, bool turnable) :
        row_(row), column_(column), turnable_(turnable) {}

    bool covered(std::size_t k) const { return row_[k].covered && column_[k].compared.covered; }
    CellLocation cell(std::size_t k) const { return cellAt(row_[k].place, column_[k].compared.place); }
    bool turnable() const { return turnable_; }
    bool coveredTurned(std::size_t k) const { return row_[k].covered && column_[k].turned.covered; }
    CellLocation cellTurned(std::size_t k) const { return cellAt(row_[k].place, column_[k].turned.place); }

private:
    const AxisCover* row_;
    const ColumnCover* column_;
    bool turnable_;
};

// Lattice rows [first, last).
struct RowRange {
    std::size_t first;
    std::size_t last;
};

// Covers kept on the stack while a tile of the lattice is computed: of its rows, and of
// its columns, in every grid. A tile has as many rows and columns as fit (at most
// TILE_ROWS and TILE_COLUMNS), so that a query allocates nothing; a set of more grids than
// COVERS holds has its positions searched one by one instead.
constexpr std::size_t TILE_ROWS = 256;
constexpr std::size_t COVERS = 2048;

// A tile's lattice rows: each one's latitude in degrees, whether it is refused beyond a
// pole, and its place in every grid, covers[row * grids + k] for the tile's row `row`.
struct PlacedRows {
    double degrees[TILE_ROWS];
    bool beyondPole[TILE_ROWS];
    AxisCover covers[COVERS];
};

void placeRows(const Loaded& set, std::span<const double> lat, const RowRange& range, const QueryOptions& options,
               PlacedRows& rows) {
    const std::size_t grids = set.grids.size();
    const std::size_t firstRow = range.first;
    for (std::size_t row = firstRow; row < range.last; ++row) {
        const double latitude = inDegrees(lat[row], options.unit);
        const bool refused = refusedBeyondPole(latitude, options.latitudes);
        rows.degrees[row - firstRow] = latitude;
        rows.beyondPole[row - firstRow] = refused;
        for (std::size_t k = 0; k < grids; ++k) {
            AxisCover& cover = rows.covers[(row - firstRow) * grids + k];
            cover.covered = !refused && coversLatitude(set.loaded[k].covered, latitude);
            cover.place = placeLatitude(set.grids[k].entry, latitude);
        }
    }
}

// A lattice column's longitude in every grid; whether it may be turned.
bool placeColumn(const Loaded& set, double given, Longitudes rule, ColumnCover* covers) {
    const double compared = comparedLongitude(given, rule);
    const bool turnable = turnableLongitude(compared, rule);
    for (std::size_t k = 0; k < set.grids.size(); ++k) {
        const GridExtent& covered = set.loaded[k].covered;
        covers[k].compared =
            AxisCover{coversLongitude(covered, compared), placeLongitude(set.grids[k].entry, compared)};
        if (turnable) {
            const double turned = turnedInto(TurnFrom{covered.westLon}, given);
            covers[k].turned = AxisCover{turned != compared && coversLongitude(covered, turned),
                                         placeLongitude(set.grids[k].entry, turned)};
        }
    }
    return turnable;
}

// A lattice's latitudes, one for each row, and longitudes, one for each column.
struct LatticeAxes {
    std::span<const double> lat;
    std::span<const double> lon;
};

struct LatticeOutputAt {
    const LatticeOutput& out;
    void operator()(std::size_t at, const Height& height) const {
        out.values[at] = height.value;
        if (out.statuses != nullptr) out.statuses[at] = height.status;
        if (out.grids != nullptr) out.grids[at] = height.grid;
    }
};

// The rows of a lattice over more grids than a tile's covers hold: each
// position searched and fitted as a single one is.
void latticeRowsOneByOne(const Loaded& set, const LatticeAxes& axes, const RowRange& range, const QueryOptions& options,
                         const LatticeOutput& out) {
    const std::size_t columns = axes.lon.size();
    for (std::size_t row = range.first; row < range.last; ++row) {
        for (std::size_t column = 0; column < columns; ++column) {
            const LatLon position = inDegrees(axes.lat[row], axes.lon[column], options.unit);
            Height height = beyondPoleHeight();
            if (!refusedBeyondPole(position.lat, options.latitudes)) {
                const ServingCell located = locatePosition(set, position, options.longitudes);
                const Fit fit =
                    located.gridIndex < 0
                        ? Fit{}
                        : interpolateCell(set.grids[static_cast<std::size_t>(located.gridIndex)], located.cell);
                height = heightOf(located, fit);
                if (options.fallThrough && fitFailed(height)) {
                    height = fallThrough(set, position, options.longitudes, height);
                }
            }
            LatticeOutputAt{out}(row * columns + column, height);
        }
    }
}

// Rows [firstRow, lastRow) of the lattice, a tile of columns at a time, each tile a tile
// of rows at a time. A column's prepared window is kept while the rows pass.
void latticeRows(const Loaded& set, const LatticeAxes& axes, std::size_t firstRow, std::size_t lastRow,
                 const QueryOptions& options, const LatticeOutput& out) {
    const std::span<const double> lon = axes.lon;
    const std::size_t columns = lon.size();
    const std::size_t grids = set.grids.size();
    const std::size_t tileRows = std::min(TILE_ROWS, COVERS / std::max<std::size_t>(grids, 1));
    const std::size_t tileColumns = std::min(TILE_COLUMNS, COVERS / std::max<std::size_t>(grids, 1));
    if (tileRows == 0 || tileColumns == 0) {
        latticeRowsOneByOne(set, axes, RowRange{firstRow, lastRow}, options, out);
        return;
    }
    PlacedRows rows;
    ColumnCover columnCovers[COVERS];
    double columnDegrees[TILE_COLUMNS];
    bool turnable[TILE_COLUMNS];
    SixWindowRows recent;
    for (std::size_t firstColumn = 0; firstColumn < columns; firstColumn += tileColumns) {
        const std::size_t tileWidth = std::min(tileColumns, columns - firstColumn);
        for (std::size_t k = 0; k < tileWidth; ++k) {
            columnDegrees[k] = inDegrees(lon[firstColumn + k], options.unit);
            turnable[k] = placeColumn(set, columnDegrees[k], options.longitudes, &columnCovers[k * grids]);
        }
        PreparedColumn prepared[TILE_COLUMNS];
        for (std::size_t tileFirstRow = firstRow; tileFirstRow < lastRow; tileFirstRow += tileRows) {
            const std::size_t tileLastRow = std::min(lastRow, tileFirstRow + tileRows);
            placeRows(set, axes.lat, RowRange{tileFirstRow, tileLastRow}, options, rows);
            for (std::size_t row = tileFirstRow; row < tileLastRow; ++row) {
                const AxisCover* rowCover = &rows.covers[(row - tileFirstRow) * grids];
                const bool beyondPole = rows.beyondPole[row - tileFirstRow];
                for (std::size_t k = 0; k < tileWidth; ++k) {
                    const ServingCell located =
                        searchGrids(grids, LatticePlace(rowCover, &columnCovers[k * grids], turnable[k]), 0, nullptr);
                    const Fit fit = located.gridIndex < 0 ? Fit{} : fitLocated(set, located, prepared[k], recent);
                    Height height = beyondPole ? beyondPoleHeight() : heightOf(located, fit);
                    if (options.fallThrough && fitFailed(height)) {
                        const LatLon position{rows.degrees[row - tileFirstRow], columnDegrees[k]};
                        height = fallThrough(set, position, options.longitudes, height);
                    }
                    LatticeOutputAt{out}(row * columns + firstColumn + k, height);
                }
            }
        }
    }
}

void checkLatticeLength(std::size_t wanted, std::size_t length, const char* what) {
    if (length != wanted) {
        throw std::invalid_argument(std::string("heightsOnLattice: ") + what + " holds " + std::to_string(length) +
                                    " elements, the lattice " + std::to_string(wanted));
    }
}

}  // namespace

void GridSet::heightsOnLattice(std::span<const double> lat, std::span<const double> lon, std::span<double> values,
                               std::span<Status> statuses, std::span<std::int32_t> grids,
                               const QueryOptions& options) const {
    const std::size_t count = lat.size() * lon.size();
    checkLatticeLength(count, values.size(), "the values");
    if (!statuses.empty()) checkLatticeLength(count, statuses.size(), "the statuses");
    if (!grids.empty()) checkLatticeLength(count, grids.size(), "the grid indices");
    const LatticeOutput out{values.data(), statuses.empty() ? nullptr : statuses.data(),
                            grids.empty() ? nullptr : grids.data()};
    inParts(lat.size(), threadsFor(count, options), [&](std::size_t first, std::size_t last) {
        latticeRows(*loaded_, LatticeAxes{lat, lon}, first, last, options, out);
    });
}

}  // namespace geoidbatch
