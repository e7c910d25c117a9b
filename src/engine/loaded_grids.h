#pragma once
// The state behind an open GridSet, and the library's own way in to it.

#include <memory>
#include <utility>
#include <vector>

#include "geoidbatch/grid_set.h"

#include "engine/grid.h"

namespace geoidbatch::detail {

/// The grids of an open set in priority order, and what opening found. Never changes
/// once the set is open.
struct LoadedGrids {
    std::vector<Grid> grids;
    std::vector<GridReport> report;
    std::vector<GridReport> loaded;
};

struct GridSetAccess {
    static const std::shared_ptr<const LoadedGrids>& of(const GridSet& set) { return set.loaded_; }
    static GridSet make(std::shared_ptr<const LoadedGrids> loaded) { return GridSet(std::move(loaded)); }
};

}  // namespace geoidbatch::detail
