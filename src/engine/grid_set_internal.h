#pragma once
// What an open grid set's bulk queries share: the search for the grid and cell that
// serve a position, and the split of a query over threads. Used by grid_set.cpp and
// grid_lattice.cpp alone.

#include <cstddef>
#include <functional>

#include "geoidbatch/grid_set.h"

#include "engine/grid_geometry.h"
#include "engine/grid_interpolation.h"
#include "engine/loaded_grids.h"

namespace geoidbatch {

using Loaded = detail::LoadedGrids;

/// A query's position in degrees: radians multiplied by RADIANS_TO_DEGREES.
LatLon inDegrees(double lat, double lon, AngleUnit unit);

/// The first grid of `set` in priority that covers `position`, with longitudes matched
/// by `rule`, and the position's cell in it; gridIndex -1 when none covers it.
ServingCell locatePosition(const Loaded& set, const LatLon& position, Longitudes rule);

/// The height a located position gets from its fit.
Height heightOf(const ServingCell& located, const Fit& fit);

/// The threads a bulk query of `positions` positions takes when `options` asks for its
/// threads (0: one per hardware thread): fewer when there is too little work for them.
unsigned threadsFor(std::size_t positions, const QueryOptions& options);

/// Runs `part(first, last)` over [0, count) in `threads` contiguous parts, the calling
/// thread taking the first; a part for which no thread can be started runs on the caller.
void inParts(std::size_t count, unsigned threads, const std::function<void(std::size_t, std::size_t)>& part);

}  // namespace geoidbatch
