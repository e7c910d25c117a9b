#pragma once
// What an open grid set's bulk queries share: the search for the grid and cell that
// serve a position, and the split of a query over threads. Used by grid_set.cpp and
// grid_lattice.cpp alone.

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <functional>

#include "geoidbatch/grid_set.h"

#include "engine/grid_geometry.h"
#include "engine/grid_interpolation.h"
#include "engine/loaded_grids.h"
#include "engine/longitudes.h"

namespace geoidbatch {

using Loaded = detail::LoadedGrids;

/// A query's position in degrees: radians multiplied by RADIANS_TO_DEGREES.
LatLon inDegrees(double lat, double lon, AngleUnit unit);

// The grid, from candidate `from` on, that first covers `position`, and the position's
// cell in it (gridIndex -1 when none does); `next`, unless null, receives the candidate
// after it. The candidates are the grids in priority with the longitude as the rule
// compares it, then, for anyTurn, the grids again with it moved by whole turns: only
// where no grid covers the longitude as the batch run would compare it may a grid written
// on another longitude convention, or a longitude beyond one turn, match. The turns are
// taken off the longitude as given: a huge one moved up by a turn has been rounded away
// from its meridian already. Inlined wherever it is called, so that the bulk query's
// calls (from 0, without `next`) cost no more than a search that could not go on.
[[gnu::always_inline]] inline ServingCell locatePosition(const Loaded& set, const LatLon& position, Longitudes rule,
                                                         std::size_t from = 0, std::size_t* next = nullptr) {
    ServingCell located;
    const double lat = position.lat;
    const double lon = rule == Longitudes::anyTurn ? movedUpOnce(position.lon) : position.lon;
    const std::size_t count = set.grids.size();
    for (std::size_t k = from; k < count; ++k) {
        if (covers(set.loaded[k].covered, LatLon{lat, lon})) {
            located.gridIndex = static_cast<int>(k);
            located.cell = locateCell(set.grids[k].entry, LatLon{lat, lon});
            if (next != nullptr) *next = k + 1;
            return located;
        }
    }
    if (rule == Longitudes::anyTurn && std::isfinite(lon)) {
        for (std::size_t k = std::max(from, count) - count; k < count; ++k) {
            const GridExtent& covered = set.loaded[k].covered;
            const double turned = turnedInto(TurnFrom{covered.westLon}, position.lon);
            if (turned != lon && covers(covered, LatLon{lat, turned})) {
                located.gridIndex = static_cast<int>(k);
                located.cell = locateCell(set.grids[k].entry, LatLon{lat, turned});
                if (next != nullptr) *next = count + k + 1;
                return located;
            }
        }
    }
    return located;
}

/// The height a located position gets from its fit.
Height heightOf(const ServingCell& located, const Fit& fit);

/// Whether a covering grid gave no value: what falling through goes on from.
bool fitFailed(const Height& height);

/// The first grid after the one that gave `first` that covers the position and gives a
/// value, or `first` where none does.
Height fallThrough(const Loaded& set, const LatLon& position, Longitudes rule, const Height& first);

/// The threads a bulk query of `positions` positions takes when `options` asks for its
/// threads (0: one per hardware thread): fewer when there is too little work for them.
unsigned threadsFor(std::size_t positions, const QueryOptions& options);

/// Runs `part(first, last)` over [0, count) in `threads` contiguous parts, the calling
/// thread taking the first; a part for which no thread can be started runs on the caller.
void inParts(std::size_t count, unsigned threads, const std::function<void(std::size_t, std::size_t)>& part);

}  // namespace geoidbatch
