// Heights of a lattice of positions. Every position is searched for as a bulk query
// searches, and fitted by the same operations; what the lattice saves is the 6x6 fit's
// work along the window's rows, which depends on the grid row, the window and the column
// fraction alone, and so is shared by every position of a lattice column within one grid
// row. A raster finer than the grid has dozens to thousands of such positions.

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

Fit fitLocated(const Loaded& set, const ServingCell& located, PreparedColumn& prepared) {
    const Grid& grid = set.grids[static_cast<std::size_t>(located.gridIndex)];
    const CellLocation& cell = located.cell;
    if (chooseWindow(grid.entry, cell) != WindowKind::spline6) {
        return interpolateCell(grid, cell);
    }
    if (!prepared.servesAlike(located)) {
        prepareSixWindowColumn(grid, cell, prepared.window);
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

// Rows [firstRow, lastRow) of the lattice, a tile of columns at a time, each tile row by row.
void latticeRows(const Loaded& set, std::span<const double> lat, std::span<const double> lon,
                 std::size_t firstRow, std::size_t lastRow, const QueryOptions& options, const LatticeOutput& out) {
    const std::size_t columns = lon.size();
    for (std::size_t firstColumn = 0; firstColumn < columns; firstColumn += TILE_COLUMNS) {
        const std::size_t tileColumns = std::min(TILE_COLUMNS, columns - firstColumn);
        PreparedColumn prepared[TILE_COLUMNS];
        for (std::size_t row = firstRow; row < lastRow; ++row) {
            for (std::size_t k = 0; k < tileColumns; ++k) {
                const std::size_t column = firstColumn + k;
                const LatLon position = inDegrees(lat[row], lon[column], options.unit);
                const ServingCell located = locatePosition(set, position, options.longitudes);
                const Fit fit = located.gridIndex < 0 ? Fit{} : fitLocated(set, located, prepared[k]);
                Height height = heightOf(located, fit);
                if (options.fallThrough && fitFailed(height)) {
                    height = fallThrough(set, position, options.longitudes, height);
                }
                const std::size_t at = row * columns + column;
                out.values[at] = height.value;
                if (out.statuses != nullptr) out.statuses[at] = height.status;
                if (out.grids != nullptr) out.grids[at] = height.grid;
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
    inParts(lat.size(), threadsFor(count, options),
            [&](std::size_t first, std::size_t last) { latticeRows(*loaded_, lat, lon, first, last, options, out); });
}

}  // namespace geoidbatch
