#pragma once
// What an open grid set holds, and what its bulk queries share: the search for the grid
// and cell that serve a position, and the split of a query over threads. Used by
// grid_set.cpp and grid_lattice.cpp alone.

#include <algorithm>
#include <cmath>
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

// The longitude equivalent to `lon` by whole turns that lies at or east of `west`, and
// less than a turn east of it.
inline double turnedEastOf(double west, double lon) {
    double turned = lon + std::ceil((west - lon) / 360.0) * 360.0;
    if (turned < west) turned = turned + 360.0;
    return turned;
}

// The grid, from candidate `from` on, that first covers the position; `next`, unless
// null, receives the candidate after it. The candidates are the grids in priority with
// the longitude as the rule compares it, then, for anyTurn, the grids again with it moved
// by whole turns: only where no grid covers the longitude as the batch run would compare
// it may a grid written on another longitude convention, or a longitude beyond one turn,
// match. Inlined wherever it is called, so that the bulk query's calls (from 0, without
// `next`) cost no more than a search that could not go on.
[[gnu::always_inline]] inline LocatedCell locatePosition(const GridSet::Loaded& set, double lat, double lon,
                                                         Longitudes rule, std::size_t from = 0,
                                                         std::size_t* next = nullptr) {
    LocatedCell located;
    if (rule == Longitudes::anyTurn && lon < 0.0) lon = lon + 360.0;
    const std::size_t count = set.grids.size();
    for (std::size_t k = from; k < count; ++k) {
        if (covers(set.loaded[k].covered, lat, lon)) {
            located.gridIndex = static_cast<int>(k);
            located.cell = locateCell(set.grids[k].entry, lat, lon);
            if (next != nullptr) *next = k + 1;
            return located;
        }
    }
    if (rule == Longitudes::anyTurn && std::isfinite(lon)) {
        for (std::size_t k = std::max(from, count) - count; k < count; ++k) {
            const GridExtent& covered = set.loaded[k].covered;
            const double turned = turnedEastOf(covered.westLon, lon);
            if (turned != lon && covers(covered, lat, turned)) {
                located.gridIndex = static_cast<int>(k);
                located.cell = locateCell(set.grids[k].entry, lat, turned);
                if (next != nullptr) *next = count + k + 1;
                return located;
            }
        }
    }
    return located;
}

/// The height a located position gets from its fit.
Height heightOf(const LocatedCell& located, const Fit& fit);

/// Whether a covering grid gave no value: what falling through goes on from.
bool fitFailed(const Height& height);

/// The first grid after the one that gave `first` that covers the position and gives a
/// value, or `first` where none does.
Height fallThrough(const GridSet::Loaded& set, const Degrees& position, Longitudes rule, const Height& first);

/// The threads a bulk query of `positions` positions takes when `asked` for (0: one per
/// hardware thread): fewer when there is too little work for them.
unsigned threadsFor(std::size_t positions, unsigned asked);

/// Runs `part(first, last)` over [0, count) in `threads` contiguous parts, the calling
/// thread taking the first; a part for which no thread can be started runs on the caller.
void inParts(std::size_t count, unsigned threads, const std::function<void(std::size_t, std::size_t)>& part);

}  // namespace geoidbatch
