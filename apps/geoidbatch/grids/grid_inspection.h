#pragma once
// What `geoidbatch grids` finds in a set of grid files: each file as opening judged it,
// its nodes' statistics from one streaming pass, the overlaps of the covered areas, and
// the problems a user would otherwise meet only as wrong or missing values.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "geoidbatch/grid_report.h"
#include "engine/grid.h"

namespace geoidbatch {

/// Node statistics over a whole grid file. Nodes the header describes but the file does
/// not hold are missing (they read as NaN); minimum, maximum and mean are over the
/// present nodes that are numbers, NaN when there is none.
struct NodeStatistics {
    std::uint64_t nodes = 0;
    std::uint64_t missingNodes = 0;
    std::uint64_t nanNodes = 0;        ///< present nodes that are NaN
    std::uint64_t beyondLimit = 0;     ///< present nodes beyond +-DATA_LIMIT (infinities too)
    double minimum = 0;
    double maximum = 0;
    double mean = 0;
};

/// One grid file of the set, in priority order.
struct InspectedGrid {
    GridReport report;
    /// The grid, opened again for reading its nodes; loaded files only.
    std::optional<Grid> grid;
    NodeStatistics statistics;
};

/// Two covered areas that share positions: the grid earlier in priority (`winner`) serves
/// them. Indices are into Inspection::grids; longitudes are the winner's.
struct Overlap {
    std::size_t winner = 0;
    std::size_t loser = 0;
    GridExtent area;
};

/// Something about a grid that a user should hear of.
struct Problem {
    std::size_t grid = 0;
    /// The file would be skipped, or is short: `grids --check` fails.
    bool failsCheck = false;
    std::string text;
};

struct Inspection {
    std::vector<InspectedGrid> grids;
    std::vector<Overlap> overlaps;
    std::vector<Problem> problems;

    /// Whether any file is present (not an absent fixed name).
    bool anyPresent() const;
    bool failsCheck() const;
};

/// Statistics of every node of a loaded grid, read in one pass through its mapping (or
/// positioned reads) with a fixed buffer.
NodeStatistics nodeStatistics(const Grid& grid);

/// Inspects the files of `report` (as a GridSet's opening gave it), in its order.
Inspection inspectGrids(const std::vector<GridReport>& report);

/// A grid's name as reports show it: the file name.
std::string gridName(const GridReport& report);

}  // namespace geoidbatch
