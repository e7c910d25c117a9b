#pragma once
// What `geoidbatch grids` finds in a set of grid files: each file as opening judged it,
// its nodes' statistics from one streaming pass, the overlaps of the covered areas, and
// the problems a user would otherwise meet only as wrong or missing values.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "geoidbatch/grid_report.h"

#include "engine/grid_access.h"

namespace geoidbatch {

/// One grid file of the set, in priority order.
struct InspectedGrid {
    GridReport report;
    /// The grid as the set holds it; loaded files only.
    std::optional<GridView> grid;
    NodeStatistics statistics;
};

/// Two covered areas that share positions: the grid earlier in priority (`winner`) serves
/// them. Indices are into Inspection::grids; longitudes are the winner's.
struct Overlap {
    std::size_t winner = 0;
    std::size_t loser = 0;
    GridExtent area;
};

/// Something about a grid that a user should hear of. Any command it advises is one that
/// does what it says: the check and conversion ask the engine's grid geometry alike.
struct Problem {
    std::size_t grid = 0;
    /// A fault of the file itself: it would be skipped, or is short. Every problem, this or
    /// another, makes `grids --check` fail.
    bool fileFault = false;
    std::string text;
};

struct Inspection {
    std::vector<InspectedGrid> grids;
    std::vector<Overlap> overlaps;
    std::vector<Problem> problems;

    /// Whether any file is present (not an absent fixed name).
    bool anyPresent() const;
    /// Whether `grids --check` fails: it lists a problem.
    bool failsCheck() const;
};

/// Inspects the files of `report` (as a GridSet's opening gave it), in its order. The
/// loaded ones are read through `set`, the set they were opened in; null when none loaded.
Inspection inspectGrids(const std::vector<GridReport>& report, const GridSet* set);

/// A grid's name as reports show it: the file name.
std::string gridName(const GridReport& report);

}  // namespace geoidbatch
