#pragma once
// A whole grid held in memory: what both the grid file formats and the raster adapter
// work with, kept apart from either so that neither has to include the other's header.
// Both report a file that cannot be read, written or converted as the program's
// CommandError (common/failure.h).

#include <cstddef>
#include <cstdint>
#include <vector>

#include "geoidbatch/grid_header.h"

#include "common/failure.h"

namespace geoidbatch {

/// A grid held in memory: the header, and rowCount x columnCount nodes, row by row from
/// the south, each row from the west.
struct NodeGrid {
    GridHeader header;
    std::vector<float> nodes;

    /// The node of `row` and `column`, counted from 0 at the south-west corner.
    float at(std::int64_t row, std::int64_t column) const {
        return nodes[static_cast<std::size_t>(row * header.columnCount + column)];
    }
};

}  // namespace geoidbatch
