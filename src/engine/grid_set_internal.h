#pragma once
// What an open grid set holds, and what its bulk queries share: the search for the grid
// and cell that serve a position, and the split of a query over threads. Used by
// grid_set.cpp and grid_lattice.cpp alone.

#include <cstddef>
#include <functional>
#include <vector>

#include "geoidbatch/grid_set.h"

#include "engine/grid.h"
#include "engine/grid_interpolation.h"

namespace geoidbatch {

struct GridSet::Loaded {
    std::vector<Grid> grids;
    std::vector<GridReport> report;
    std::vector<GridReport> loaded;
};

/// A position in degrees.
struct Degrees {
    double lat;
    double lon;
};

/// A query's position in degrees: radians multiplied by RADIANS_TO_DEGREES.
Degrees inDegrees(double lat, double lon, AngleUnit unit);

/// The first grid of `set` in priority that covers (lat, lon), in degrees, with longitudes
/// matched by `rule`, and the position's cell in it; gridIndex -1 when none covers it.
LocatedCell locatePosition(const GridSet::Loaded& set, double lat, double lon, Longitudes rule);

/// The height a located position gets from its fit.
Height heightOf(const LocatedCell& located, const Fit& fit);

/// The threads a bulk query of `positions` positions takes when `asked` for (0: one per
/// hardware thread): fewer when there is too little work for them.
unsigned threadsFor(std::size_t positions, unsigned asked);

/// Runs `part(first, last)` over [0, count) in `threads` contiguous parts, the calling
/// thread taking the first; a part for which no thread can be started runs on the caller.
void inParts(std::size_t count, unsigned threads, const std::function<void(std::size_t, std::size_t)>& part);

}  // namespace geoidbatch
