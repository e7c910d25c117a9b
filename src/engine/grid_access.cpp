#include "engine/grid_access.h"

#include <algorithm>
#include <bit>
#include <charconv>
#include <cstring>
#include <limits>
#include <vector>

#include "engine/grid.h"
#include "engine/grid_interpolation.h"
#include "engine/loaded_grids.h"

namespace geoidbatch {

namespace {

// Nodes pass through a buffer of this many at a time: memory stays fixed whatever the
// grid's size.
constexpr std::size_t CHUNK_NODES = std::size_t{1} << 18;

// The least float whose widened value lies beyond DATA_LIMIT: comparing floats with it
// and its negation decides exactly what comparing widened values with +-DATA_LIMIT does,
// and keeps the pass in single precision.
constexpr float BEYOND_LIMIT = 99.999f;
static_assert(BEYOND_LIMIT > DATA_LIMIT &&
              std::bit_cast<float>(std::bit_cast<std::uint32_t>(BEYOND_LIMIT) - 1) <= DATA_LIMIT);

// Nodes are taken eight at a time, one lane each: lane k sums every eighth node, so the
// additions happen in a fixed order and the mean is the same on every run; minimum and
// maximum are exact whatever the order. The lane loops are innermost and free of
// branches, so that the compiler can run the lanes side by side.
constexpr std::size_t LANES = 8;

struct Accumulator {
    double sum[LANES] = {};
    float low[LANES];
    float high[LANES];
    // Counts of one chunk (at most CHUNK_NODES / LANES a lane), then added to the totals.
    std::uint32_t nan[LANES] = {};
    std::uint32_t beyond[LANES] = {};
    std::uint64_t nanTotal = 0;
    std::uint64_t beyondTotal = 0;

    Accumulator() {
        std::fill(low, low + LANES, std::numeric_limits<float>::infinity());
        std::fill(high, high + LANES, -std::numeric_limits<float>::infinity());
    }

    /// Takes `count` nodes.
    void add(const float* values, std::size_t count) {
        std::size_t k = 0;
        for (; k + LANES <= count; k += LANES) take(values + k);
        if (k < count) {
            // The tail is padded with NaN, then the padding taken off the count again.
            float last[LANES];
            std::fill(last, last + LANES, std::numeric_limits<float>::quiet_NaN());
            std::copy(values + k, values + count, last);
            take(last);
            nanTotal -= LANES - (count - k);
        }
        for (std::size_t lane = 0; lane < LANES; ++lane) {
            nanTotal += nan[lane];
            beyondTotal += beyond[lane];
            nan[lane] = beyond[lane] = 0;
        }
    }

    void take(const float* v) {
        for (std::size_t lane = 0; lane < LANES; ++lane) {
            const float x = v[lane];
            const bool isNumber = x == x;  // NOLINT(misc-redundant-expression): false for NaN
            nan[lane] += isNumber ? 0u : 1u;
            beyond[lane] += ((x <= -BEYOND_LIMIT) | (x >= BEYOND_LIMIT)) ? 1u : 0u;
            low[lane] = x < low[lane] ? x : low[lane];
            high[lane] = x > high[lane] ? x : high[lane];
            sum[lane] += isNumber ? double{x} : 0.0;
        }
    }

    double total() const {
        double result = 0;
        for (std::size_t lane = 0; lane < LANES; lane += 2) result += sum[lane] + sum[lane + 1];
        return result;
    }
};

// The nodes beyond the data limit that the 3x3 fit can read: those of the last three
// rows and columns.
std::uint64_t reachableBeyondLimit(const GridView& grid) {
    const GridEntry& entry = grid.entry();
    std::uint64_t count = 0;
    for (std::int64_t row = 0; row < entry.rowCount; ++row) {
        const bool wholeRow = quadraticFitReaches(entry, NodeIndex{row, 0});
        for (std::int64_t column = wholeRow ? 0 : std::max<std::int64_t>(0, entry.columnCount - 3);
             column < entry.columnCount; ++column) {
            const float value = grid.node(NodeIndex{row, column});
            if (value == value && !isUsableNode(value)) ++count;  // NOLINT(misc-redundant-expression)
        }
    }
    return count;
}

}  // namespace

std::optional<LongitudeSpan> batchRunMisses(const GridEntry& entry, const GridExtent& area) {
    LongitudeSpan missed;
    if (!longitudesTheBatchRunMisses(entry, missed) || !(area.westLon < missed.east)) return std::nullopt;
    missed.west = std::max(missed.west, area.westLon);
    return missed;
}

const GridEntry& GridView::entry() const { return grid_->entry; }

float GridView::node(const NodeIndex& node) const {
    float value;
    readNodeRun(*grid_, node, 1, &value);
    return value;
}

void GridView::nodeRun(const NodeIndex& first, int count, float* values) const {
    readNodeRun(*grid_, first, count, values);
}

bool GridView::holds(const NodeIndex& node) const {
    const GridEntry& entry = grid_->entry;
    if (node.row < 0 || node.row >= entry.rowCount || node.column < 0 || node.column >= entry.columnCount) {
        return false;
    }
    return nodeOffset(entry.columnCount, node) + 4 <= grid_->file.length();
}

WindowChoice windowFor(const GridEntry& entry, const LatLon& position) {
    const CellLocation cell = locateCell(entry, position);
    return WindowChoice{NodeIndex{cell.rowIndex, cell.columnIndex},
                        chooseWindow(entry, cell) == WindowKind::quadratic3};
}

std::optional<GridView> GridView::of(const GridSet& set, const std::filesystem::path& path) {
    const std::shared_ptr<const detail::LoadedGrids>& loaded = detail::GridSetAccess::of(set);
    for (std::size_t k = 0; k < loaded->grids.size(); ++k) {
        if (loaded->loaded[k].path == path) return GridView(loaded, loaded->grids[k]);
    }
    return std::nullopt;
}

NodeStatistics nodeStatistics(const GridView& view) {
    NodeStatistics statistics;
    const Grid& grid = *view.grid_;
    const GridEntry& entry = grid.entry;
    statistics.nodes = static_cast<std::uint64_t>(entry.rowCount) * static_cast<std::uint64_t>(entry.columnCount);
    Accumulator accumulator;
    std::uint64_t present = 0;
    // Positioned reads through one buffer rather than the mapping: a pass over a large
    // file then neither faults in every page nor holds them in the process's memory.
    std::vector<unsigned char> bytes(4 * CHUNK_NODES);
    std::vector<float> values(CHUNK_NODES);
    while (present < statistics.nodes) {
        const auto wanted = static_cast<std::size_t>(std::min<std::uint64_t>(CHUNK_NODES, statistics.nodes - present));
        const std::uint64_t offset = GRID_HEADER_SIZE + 4 * present;
        // An image held in memory has no file to read from; it is resident anyway.
        const std::int64_t got = isOpen(grid.file.handle())
                                     ? readAt(grid.file.handle(), offset, bytes.data(), 4 * wanted)
                                     : grid.file.readAt(offset, bytes.data(), 4 * wanted);
        const std::size_t nodes = got < 0 ? 0 : static_cast<std::size_t>(got) / 4;
        decodeNodes(bytes.data(), static_cast<int>(nodes), values.data());
        accumulator.add(values.data(), nodes);
        present += nodes;
        if (nodes < wanted) break;
    }
    statistics.missingNodes = statistics.nodes - present;
    statistics.nanNodes = accumulator.nanTotal;
    statistics.beyondLimit = accumulator.beyondTotal;
    statistics.reachableBeyond = statistics.beyondLimit == 0 ? 0 : reachableBeyondLimit(view);
    statistics.minimum = *std::min_element(accumulator.low, accumulator.low + LANES);
    statistics.maximum = *std::max_element(accumulator.high, accumulator.high + LANES);
    if (present == statistics.nanNodes) {
        statistics.minimum = statistics.maximum = statistics.mean = std::numeric_limits<double>::quiet_NaN();
    } else {
        statistics.mean = accumulator.total() / static_cast<double>(present - statistics.nanNodes);
    }
    return statistics;
}

}  // namespace geoidbatch
