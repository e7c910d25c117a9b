#pragma once
// What the grid tools (`grids` and `convert`) may know of the engine: the grid geometry,
// layout and longitude rules it decides by, the grids of an open set as read-only views, and
// statistics of their nodes. The tools ask these and reopen no grid, read no raw node
// and choose no window themselves.

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "geoidbatch/grid_set.h"

#include "engine/grid_geometry.h"
#include "engine/grid_layout.h"
#include "engine/longitudes.h"

namespace geoidbatch {

struct Grid;

/// Node statistics over a whole grid. Nodes the header describes but the file does not
/// hold are missing (they read as NaN); minimum, maximum and mean are over the present
/// nodes that are numbers, NaN when there is none.
struct NodeStatistics {
    std::uint64_t nodes = 0;
    std::uint64_t missingNodes = 0;
    std::uint64_t nanNodes = 0;         ///< present nodes that are NaN
    std::uint64_t beyondLimit = 0;      ///< present nodes beyond +-DATA_LIMIT (infinities too)
    std::uint64_t reachableBeyond = 0;  ///< of those, the ones the 3x3 fit can read
    double minimum = 0;
    double maximum = 0;
    double mean = 0;
};

/// What the batch run misses of a grid: longitudesTheBatchRunMisses of the grid `entry`,
/// within `area` (a box of it, or its covered area); nothing when it misses none there.
std::optional<LongitudeSpan> batchRunMisses(const GridEntry& entry, const GridExtent& area);

/// How the engine fits `position` in the grid `entry`: the node it anchors the position
/// on (the spline windows reach two rows and columns before it and three after; the 3x3
/// window is centred on it), and whether the fit is the 3x3 one.
struct WindowChoice {
    NodeIndex anchor;
    bool quadratic = false;
};
WindowChoice windowFor(const GridEntry& entry, const LatLon& position);

class GridView;

/// Statistics of every node of `grid`, read in one pass with a fixed buffer; the mean is
/// the same on every run.
NodeStatistics nodeStatistics(const GridView& grid);

/// A loaded grid of an open set, read-only: its header with the derived bounds, and its
/// nodes one at a time. It keeps the set's grids open; copies are cheap and may be used
/// from any thread.
class GridView {
public:
    const GridEntry& entry() const;

    /// The value of `node`; a quiet NaN outside the grid or beyond the end of its file.
    float node(const NodeIndex& node) const;

    /// The values of `count` (at most 8) consecutive nodes of one row, from `first`
    /// eastward, into `values`; NaN as node() gives it.
    void nodeRun(const NodeIndex& first, int count, float* values) const;

    /// Whether the file holds `node`: it lies inside the grid and before the end of the
    /// file (a file cut short lacks its last nodes, which read as NaN).
    bool holds(const NodeIndex& node) const;

    /// The grid of `set` opened from `path`; nothing when the set has none.
    static std::optional<GridView> of(const GridSet& set, const std::filesystem::path& path);

private:
    friend NodeStatistics nodeStatistics(const GridView& grid);
    GridView(std::shared_ptr<const void> keep, const Grid& grid) : keep_(std::move(keep)), grid_(&grid) {}
    std::shared_ptr<const void> keep_;
    const Grid* grid_;
};

}  // namespace geoidbatch
