#pragma once
// What an open grid set's bulk queries share: the search for the grid and cell that
// serve a position, and the split of a query over threads. Used by grid_set.cpp and
// grid_lattice.cpp alone.

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <limits>
#include <system_error>
#include <thread>
#include <vector>

#include "geoidbatch/grid_set.h"

#include "engine/grid_geometry.h"
#include "engine/grid_interpolation.h"
#include "engine/loaded_grids.h"
#include "engine/longitudes.h"

namespace geoidbatch {

using Loaded = detail::LoadedGrids;

/// A query's angle, or position, in degrees: radians multiplied by RADIANS_TO_DEGREES.
inline double inDegrees(double angle, AngleUnit unit) {
    return unit == AngleUnit::radians ? degreesFromRadians(angle) : angle;
}
inline LatLon inDegrees(double lat, double lon, AngleUnit unit) {
    return LatLon{inDegrees(lat, unit), inDegrees(lon, unit)};
}

/// A longitude in degrees as `rule` compares it with the grids' first.
inline double comparedLongitude(double lon, Longitudes rule) {
    return rule == Longitudes::anyTurn ? movedUpOnce(lon) : lon;
}

/// Whether `rule` lets a longitude, `compared` as comparedLongitude gives it, be turned
/// into a grid's range where no grid covers it as compared.
inline bool turnableLongitude(double compared, Longitudes rule) {
    return rule == Longitudes::anyTurn && std::isfinite(compared);
}

// The grid, from candidate `from` on, that first covers a position, and the position's
// cell in it (gridIndex -1 when none does); `next`, unless null, receives the candidate
// after it. The candidates are the grids in priority with the longitude as the rule
// compares it, then, for anyTurn, the grids again with it moved by whole turns: only
// where no grid covers the longitude as the batch run would compare it may a grid written
// on another longitude convention, or a longitude beyond one turn, match. `place` tells,
// for grid k, whether it covers the position and where the position lies in it:
// place.covered(k) and place.cell(k) with the longitude as the rule compares it,
// place.turnable() whether that longitude is a number and the rule anyTurn, and
// place.coveredTurned(k) and place.cellTurned(k) with the longitude turned into the
// grid's range, when that differs. Inlined wherever it is called, so that the bulk
// query's calls (from 0, without `next`) cost no more than a search that could not go on.
template <typename Place>
[[gnu::always_inline]] inline ServingCell searchGrids(std::size_t count, const Place& place, std::size_t from,
                                                      std::size_t* next) {
    ServingCell located;
    for (std::size_t k = from; k < count; ++k) {
        if (place.covered(k)) {
            located.gridIndex = static_cast<int>(k);
            located.cell = place.cell(k);
            if (next != nullptr) *next = k + 1;
            return located;
        }
    }
    if (place.turnable()) {
        for (std::size_t k = std::max(from, count) - count; k < count; ++k) {
            if (place.coveredTurned(k)) {
                located.gridIndex = static_cast<int>(k);
                located.cell = place.cellTurned(k);
                if (next != nullptr) *next = count + k + 1;
                return located;
            }
        }
    }
    return located;
}

// A position given by its latitude and longitude, as searchGrids asks of it. The turns are
// taken off the longitude as given: a huge one moved up by a turn has been rounded away
// from its meridian already.
class PlacedPosition {
public:
    PlacedPosition(const Loaded& set, const LatLon& position, Longitudes rule) :
        set_(set),
        given_(position.lon),
        compared_{position.lat, comparedLongitude(position.lon, rule)},
        turnable_(turnableLongitude(compared_.lon, rule)) {}

    bool covered(std::size_t k) const { return covers(set_.loaded[k].covered, compared_); }
    CellLocation cell(std::size_t k) const { return locateCell(set_.grids[k].entry, compared_); }
    bool turnable() const { return turnable_; }
    bool coveredTurned(std::size_t k) const {
        const double lon = turned(k);
        return lon != compared_.lon && covers(set_.loaded[k].covered, LatLon{compared_.lat, lon});
    }
    CellLocation cellTurned(std::size_t k) const {
        return locateCell(set_.grids[k].entry, LatLon{compared_.lat, turned(k)});
    }

private:
    double turned(std::size_t k) const { return turnedInto(TurnFrom{set_.loaded[k].covered.westLon}, given_); }

    const Loaded& set_;
    double given_;
    LatLon compared_;
    bool turnable_;
};

[[gnu::always_inline]] inline ServingCell locatePosition(const Loaded& set, const LatLon& position, Longitudes rule,
                                                         std::size_t from = 0, std::size_t* next = nullptr) {
    return searchGrids(set.grids.size(), PlacedPosition(set, position, rule), from, next);
}

/// Whether `rule` gives a latitude in degrees no value for lying beyond a pole. Asked
/// before any grid is searched: a grid whose rows run past a pole would otherwise serve
/// positions that are not on the earth, and serve them with values that are not those of
/// the point across the pole.
inline bool refusedBeyondPole(double latDegrees, Latitudes rule) {
    return rule == Latitudes::withinPoles && isBeyondPole(latDegrees);
}

/// What a position refused beyond a pole gets.
inline Height beyondPoleHeight() {
    return Height{std::numeric_limits<double>::quiet_NaN(), Status::beyondPole, -1, false};
}

/// Positions go through a bulk query a block at a time: while one block is interpolated,
/// the next has been located and the nodes of its windows are on their way into the
/// cache. Each block is interpolated stage by stage (see interpolateCells).
inline constexpr int BLOCK_SIZE = 16;
static_assert(BLOCK_SIZE <= MAX_CELL_BATCH);

/// A block of positions located.
struct LocatedBlock {
    ServingCell cells[BLOCK_SIZE];
    bool beyondPole[BLOCK_SIZE];  ///< refused before any search; its cell serves nothing
    int count = 0;
};

/// Locates `count` (at most BLOCK_SIZE) positions as refusedBeyondPole and locatePosition
/// do, into `block`, and asks for the nodes of their windows. The grids are searched with
/// the longitude as compared side by side in the lanes of `lanes`, which must run here;
/// only a position that none covers so goes through locatePosition on its own.
void locateBlockIn(LaneSet lanes, const Loaded& set, const double* lat, const double* lon, std::size_t count,
                   const QueryOptions& options, LocatedBlock& block);

/// The height a located position gets from its fit.
inline Height heightOf(const ServingCell& located, const Fit& fit) {
    if (located.gridIndex < 0) return Height{std::numeric_limits<double>::quiet_NaN(), Status::outside, -1, false};
    return Height{fit.value, fit.status, located.gridIndex, false};
}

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
/// A template, so that `part` is never copied into a std::function: with one thread
/// nothing is allocated, and with more, the list of threads and each thread's start.
template <typename Part>
void inParts(std::size_t count, unsigned threads, const Part& part) {
    if (threads <= 1) {
        part(std::size_t{0}, count);
        return;
    }
    std::vector<std::thread> workers;
    workers.reserve(threads - 1);
    for (unsigned t = 1; t < threads; ++t) {
        const std::size_t first = count * t / threads;
        const std::size_t last = count * (t + 1) / threads;
        try {
            workers.emplace_back([&part, first, last] { part(first, last); });
        } catch (const std::system_error&) {
            part(first, last);  // no thread to spare: done here instead
        }
    }
    part(std::size_t{0}, count / threads);
    for (std::thread& worker : workers) worker.join();
}

}  // namespace geoidbatch
