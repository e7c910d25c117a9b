// The queries of an open grid set: one position, and positions in bulk, a block at a
// time and over threads.

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>
#include <thread>

#include "engine/grid.h"
#include "engine/grid_geometry.h"
#include "engine/grid_interpolation.h"
#include "engine/grid_set_internal.h"
#include "engine/lane_sets.h"
#include "engine/lane_vectors.h"
#include "engine/longitudes.h"

namespace geoidbatch {

namespace {

// Below this many positions a part is not worth a thread of its own.
constexpr std::size_t POSITIONS_PER_THREAD = 16384;

}  // namespace

bool fitFailed(const Height& height) { return height.grid >= 0 && !hasValue(height.status); }

Height fallThrough(const Loaded& set, const LatLon& position, Longitudes rule, const Height& first) {
    std::size_t next = 0;
    locatePosition(set, position, rule, 0, &next);
    for (;;) {
        const ServingCell located = locatePosition(set, position, rule, next, &next);
        if (located.gridIndex < 0) return first;
        const Height height =
            heightOf(located, interpolateCell(set.grids[static_cast<std::size_t>(located.gridIndex)], located.cell));
        if (hasValue(height.status)) return Height{height.value, height.status, height.grid, true};
    }
}

namespace {

// Where the results of a bulk query go: into `heights`, or else into `values`, and
// `statuses` and `grids` unless they are null.
struct BulkOutput {
    double* values;
    Status* statuses;
    std::int32_t* grids;
    Height* heights;
};

// Where the positions of a block lie, a pack of positions side by side: the operations of
// inDegrees, refusedBeyondPole, comparedLongitude, covers and locateCell, lane by lane,
// the grids tried in priority as searchGrids tries them with the longitude as compared.
// `placed[k]` tells whether a grid serves position k so, which then lies in its cell there;
// searchGrids' further candidates, the longitude turned into each grid's range, are left
// to it. beyondPole[k] is set for every position.
template <std::size_t WIDTH>
[[gnu::always_inline]] inline void placeInGrids(const Loaded& set, const double* lat, const double* lon,
                                                std::size_t count, const QueryOptions& options, LocatedBlock& block,
                                                bool placed[BLOCK_SIZE]) {
    using Doubles = typename Lanes<WIDTH>::Doubles;
    using DoubleMasks = decltype(Doubles{} < Doubles{});
    constexpr std::size_t PACK = WIDTH;
    static_assert(BLOCK_SIZE % PACK == 0);
    // Whole blocks are copied in one fixed-size move rather than a call to memmove.
    double given[2][BLOCK_SIZE] = {};
    if (count == BLOCK_SIZE) {
        std::memcpy(given[0], lat, sizeof given[0]);
        std::memcpy(given[1], lon, sizeof given[1]);
    } else {
        std::memcpy(given[0], lat, count * sizeof(double));
        std::memcpy(given[1], lon, count * sizeof(double));
    }
    for (std::size_t first = 0; first < BLOCK_SIZE; first += PACK) {
        Doubles latitude;
        Doubles longitude;
        std::memcpy(&latitude, &given[0][first], sizeof latitude);
        std::memcpy(&longitude, &given[1][first], sizeof longitude);
        if (options.unit == AngleUnit::radians) {
            latitude = latitude * RADIANS_TO_DEGREES;
            longitude = longitude * RADIANS_TO_DEGREES;
        }
        if (options.longitudes == Longitudes::anyTurn) {
            const Doubles movedUp = longitude + FULL_TURN;
            choose(longitude, longitude < 0.0, movedUp);
        }
        DoubleMasks beyond = (latitude > 90.0 + POLE_ROUNDING) | (latitude < -90.0 - POLE_ROUNDING);
        if (options.latitudes != Latitudes::withinPoles) beyond = DoubleMasks{};
        std::int64_t lanes[PACK];
        std::memcpy(lanes, &beyond, sizeof lanes);
        for (std::size_t p = 0; p < PACK; ++p) {
            block.beyondPole[first + p] = lanes[p] != 0;
            placed[first + p] = false;
        }
        DoubleMasks remaining = ~beyond;
        for (std::size_t k = 0; k < set.grids.size(); ++k) {
            const GridExtent& covered = set.loaded[k].covered;
            const DoubleMasks in = remaining & (covered.southLat <= latitude) & (latitude <= covered.northLat) &
                                   (covered.westLon <= longitude) & (longitude <= covered.eastLon);
            if (!anyLane(in)) continue;
            const GridEntry& entry = set.grids[k].entry;
            typename Lanes<WIDTH>::Int32s rowIndex;
            typename Lanes<WIDTH>::Floats rowFraction;
            typename Lanes<WIDTH>::Int32s columnIndex;
            typename Lanes<WIDTH>::Floats columnFraction;
            placeAmongInLanes<WIDTH>(NodeLines{entry.southLat, entry.latSpacing}, latitude, rowIndex, rowFraction);
            placeAmongInLanes<WIDTH>(NodeLines{entry.westLon, entry.lonSpacing}, longitude, columnIndex,
                                     columnFraction);
            // Out of the vectors in whole stores, then into the block lane by lane.
            std::int32_t rows[PACK];
            std::int32_t columns[PACK];
            float rowFractions[PACK];
            float columnFractions[PACK];
            std::memcpy(rows, &rowIndex, sizeof rows);
            std::memcpy(columns, &columnIndex, sizeof columns);
            std::memcpy(rowFractions, &rowFraction, sizeof rowFractions);
            std::memcpy(columnFractions, &columnFraction, sizeof columnFractions);
            std::memcpy(lanes, &in, sizeof lanes);
            for (std::size_t p = 0; p < PACK; ++p) {
                if (lanes[p] == 0) continue;
                placed[first + p] = true;
                block.cells[first + p] = ServingCell{
                    static_cast<int>(k), CellLocation{rows[p], columns[p], rowFractions[p], columnFractions[p]}};
            }
            remaining &= ~in;
            if (!anyLane(remaining)) break;
        }
    }
}

}  // namespace

void locateBlockIn(LaneSet lanes, const Loaded& set, const double* lat, const double* lon, std::size_t count,
                   const QueryOptions& options, LocatedBlock& block) {
    block.count = static_cast<int>(count);
    if (count == 0) return;  // an empty query's arrays may be null
    // The scalar lane set leaves every position to the reference search below.
    bool placed[BLOCK_SIZE] = {};
    runInLaneSet(
        lanes, [] {},
        [&](auto width) __attribute__((always_inline)) {
            placeInGrids<decltype(width)::value>(set, lat, lon, count, options, block, placed);
        });
    for (std::size_t k = 0; k < count; ++k) {
        if (!placed[k]) {
            const LatLon position = inDegrees(lat[k], lon[k], options.unit);
            block.beyondPole[k] = refusedBeyondPole(position.lat, options.latitudes);
            block.cells[k] = block.beyondPole[k] ? ServingCell{} : locatePosition(set, position, options.longitudes);
        }
        const ServingCell& located = block.cells[k];
        // A window asked for by the position before is in the cache already.
        const bool asBefore = k > 0 && sameAnchor(located, block.cells[k - 1]);
        if (located.gridIndex >= 0 && !asBefore) {
            prefetchWindow(set.grids[static_cast<std::size_t>(located.gridIndex)], located.cell);
        }
    }
}

namespace {

void locateBlock(const Loaded& set, const double* lat, const double* lon, std::size_t count,
                 const QueryOptions& options, LocatedBlock& block) {
    locateBlockIn(chosenLaneSet(), set, lat, lon, count, options, block);
}

void put(const BulkOutput& out, std::size_t at, const Height& height) {
    if (out.heights != nullptr) {
        out.heights[at] = height;
        return;
    }
    out.values[at] = height.value;
    if (out.statuses != nullptr) out.statuses[at] = height.status;
    if (out.grids != nullptr) out.grids[at] = height.grid;
}

// Interpolates the block of positions lat[first...], lon[first...]. Falling through is a
// parameter of the template so that the batch run's path does not even test for it.
template <bool FALL_THROUGH>
void interpolateBlock(const Loaded& set, const LocatedBlock& block, const double* lat, const double* lon,
                      const BulkOutput& out, std::size_t first, const QueryOptions& options, SixWindowRows& recent) {
    Fit fits[BLOCK_SIZE];
    interpolateCells(set.grids, block.cells, block.count, fits, recent);
    for (int k = 0; k < block.count; ++k) {
        Height height = block.beyondPole[k] ? beyondPoleHeight() : heightOf(block.cells[k], fits[k]);
        const std::size_t at = first + static_cast<std::size_t>(k);
        if constexpr (FALL_THROUGH) {
            if (fitFailed(height)) {
                height = fallThrough(set, inDegrees(lat[at], lon[at], options.unit), options.longitudes, height);
            }
        }
        put(out, at, height);
    }
}

template <bool FALL_THROUGH>
void heightsInOneThread(const Loaded& set, const double* lat, const double* lon, std::size_t count,
                        const BulkOutput& out, const QueryOptions& options) {
    LocatedBlock blocks[2];
    SixWindowRows recent;
    int current = 0;
    std::size_t first = 0;
    locateBlock(set, lat, lon, std::min<std::size_t>(count, BLOCK_SIZE), options, blocks[current]);
    while (first < count) {
        const std::size_t next = first + static_cast<std::size_t>(blocks[current].count);
        LocatedBlock& following = blocks[1 - current];
        following.count = 0;
        if (next < count) {
            locateBlock(set, lat + next, lon + next, std::min<std::size_t>(count - next, BLOCK_SIZE), options,
                        following);
        }
        interpolateBlock<FALL_THROUGH>(set, blocks[current], lat, lon, out, first, options, recent);
        first = next;
        current = 1 - current;
    }
}

}  // namespace

unsigned threadsFor(std::size_t count, const QueryOptions& options) {
    unsigned threads = options.threads != 0 ? options.threads : std::max(1u, std::thread::hardware_concurrency());
    const std::size_t useful = std::max<std::size_t>(1, count / POSITIONS_PER_THREAD);
    if (useful < threads) threads = static_cast<unsigned>(useful);
    return threads;
}

namespace {

void checkLength(std::size_t wanted, std::size_t length, const char* what) {
    if (length != wanted) {
        throw std::invalid_argument(std::string("heights: ") + what + " holds " + std::to_string(length) +
                                    " elements, the latitudes " + std::to_string(wanted));
    }
}

}  // namespace

Height GridSet::height(double lat, double lon, const QueryOptions& options) const {
    const LatLon position = inDegrees(lat, lon, options.unit);
    if (refusedBeyondPole(position.lat, options.latitudes)) return beyondPoleHeight();
    const ServingCell located = locatePosition(*loaded_, position, options.longitudes);
    if (located.gridIndex < 0) return heightOf(located, Fit{});
    const Height height =
        heightOf(located, interpolateCell(loaded_->grids[static_cast<std::size_t>(located.gridIndex)], located.cell));
    if (options.fallThrough && fitFailed(height)) return fallThrough(*loaded_, position, options.longitudes, height);
    return height;
}

void GridSet::heights(std::span<const double> lat, std::span<const double> lon, std::span<double> values,
                      const QueryOptions& options) const {
    heights(lat, lon, values, {}, {}, options);
}

namespace {

// The bulk query into `out` (offsets from the first position), on up to the threads asked.
void heightsInThreads(const Loaded& set, std::span<const double> lat, std::span<const double> lon,
                      const BulkOutput& out, const QueryOptions& options) {
    const std::size_t count = lat.size();
    inParts(count, threadsFor(count, options), [&](std::size_t first, std::size_t last) {
        const BulkOutput partOut{out.values == nullptr ? nullptr : out.values + first,
                                 out.statuses == nullptr ? nullptr : out.statuses + first,
                                 out.grids == nullptr ? nullptr : out.grids + first,
                                 out.heights == nullptr ? nullptr : out.heights + first};
        const auto one = options.fallThrough ? heightsInOneThread<true> : heightsInOneThread<false>;
        one(set, lat.data() + first, lon.data() + first, last - first, partOut, options);
    });
}

}  // namespace

void GridSet::heights(std::span<const double> lat, std::span<const double> lon, std::span<double> values,
                      std::span<Status> statuses, std::span<std::int32_t> grids, const QueryOptions& options) const {
    const std::size_t count = lat.size();
    checkLength(count, lon.size(), "the longitudes");
    checkLength(count, values.size(), "the values");
    if (!statuses.empty()) checkLength(count, statuses.size(), "the statuses");
    if (!grids.empty()) checkLength(count, grids.size(), "the grid indices");
    const BulkOutput out{values.data(), statuses.empty() ? nullptr : statuses.data(),
                         grids.empty() ? nullptr : grids.data(), nullptr};
    heightsInThreads(*loaded_, lat, lon, out, options);
}

void GridSet::heights(std::span<const double> lat, std::span<const double> lon, std::span<Height> heights,
                      const QueryOptions& options) const {
    checkLength(lat.size(), lon.size(), "the longitudes");
    checkLength(lat.size(), heights.size(), "the heights");
    heightsInThreads(*loaded_, lat, lon, BulkOutput{nullptr, nullptr, nullptr, heights.data()}, options);
}

}  // namespace geoidbatch
