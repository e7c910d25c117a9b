#pragma once
// What a map shows of each grid's nodes, sampled on a fixed raster of cells over the
// frame: whatever a header claims, a map reads at most one node per cell and grid, and
// the strips where the 3x3 edge fit can meet an unusable node are found with a number of
// reads bounded by the file's own length.

#include <cstddef>
#include <cstdint>
#include <vector>

#include "grids/grid_inspection.h"
#include "map/map_frame.h"

namespace geoidbatch {

/// The side of a cell of shading, in pixels.
inline constexpr double SHADING_CELL = 3.0;

/// The nodes one grid shows: for cell row r (from the frame's north) and cell column c
/// (from its west) inside the grid's extent, the node at nodeRows[r - firstRow] (counted
/// from 1 at the south, one more than the engine's NodeIndex, so that 0 can mark a cell
/// outside the extent) and nodeColumns[c - firstColumn], with its value in
/// values[(r - firstRow) * nodeColumns.size() + (c - firstColumn)].
struct GridSamples {
    std::size_t grid = 0;  ///< index into Inspection::grids
    std::size_t firstRow = 0;
    std::size_t firstColumn = 0;
    std::vector<std::int64_t> nodeRows;
    std::vector<std::int64_t> nodeColumns;
    std::vector<float> values;
    /// Each cell row's and column's bounds clipped to the grid's extent, in the frame's
    /// degrees.
    std::vector<double> rowNorth;
    std::vector<double> rowSouth;
    std::vector<double> columnWest;
    std::vector<double> columnEast;
    /// Each cell column's longitude in the frame less the longitude it has on the grid.
    std::vector<double> columnShift;
};

struct Shading {
    std::size_t cellRows = 0;
    std::size_t cellColumns = 0;
    double cellWidth = 0;            ///< degrees of longitude
    double cellHeight = 0;           ///< degrees of latitude
    std::vector<GridSamples> grids;  ///< the loaded grids in priority order
};

/// Samples every loaded grid of `inspection` on the cells of `frame`.
Shading sampleShading(const Inspection& inspection, const MapFrame& frame);

/// A piece of the strip along a grid's limit of coverage where positions are fitted by
/// the 3x3 window and the window holds a node that the fit cannot use; in the frame's
/// degrees.
struct EdgeStrip {
    std::size_t grid = 0;
    double west = 0;
    double east = 0;
    double south = 0;
    double north = 0;
};

/// The strips of every loaded grid inside the frame.
std::vector<EdgeStrip> edgeFitStrips(const Inspection& inspection, const MapFrame& frame, const Shading& shading);

}  // namespace geoidbatch
