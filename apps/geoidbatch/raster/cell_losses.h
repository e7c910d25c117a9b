#pragma once
// What `geoidbatch raster` says about the cells that lost their value: how many, why, and
// where, in rows and columns of the input (from 0 at the top left) and, for the cells
// outside every grid, in latitude and longitude. An area whose cells are not one box (an
// L along two edges, a coastline) is named as the few boxes it is made of, or, where it is
// scattered, as the box that holds it and the share of that box it fills.

#include <string>
#include <vector>

#include "raster/cell_conversion.h"

namespace geoidbatch {

/// One message for each reason some cells of `input` lost their value, in the order
/// outside every grid, unusable nodes, unplaced centres, unfit values; none when none was
/// lost. `outputType` is OUT's type, as GDAL names it.
std::vector<std::string> lossMessages(const CellCounts& counts, const std::string& input, const char* outputType);

}  // namespace geoidbatch
