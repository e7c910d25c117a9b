#pragma once
// The picture of a grid set: an equirectangular frame around the grids' extents with a
// labelled graticule; each loaded grid's nodes shaded on one colour scale (sampled to a
// few hundred cells across the frame), nodes that are NaN or beyond +-99.999 in a colour
// of their own; each covered area outlined and labelled with its priority and name; and
// positions as dots in the colour of the grid that served them, or as crosses in a
// warning colour where they got no value.

#include <stdexcept>
#include <string>
#include <vector>

#include "grids/grid_inspection.h"

namespace geoidbatch {

/// A position to show, in degrees, and the grid (an index into Inspection::grids) that
/// served it; `grid` is -1, or `hasValue` false, where it got no value.
struct MapPoint {
    double lat = 0;
    double lon = 0;
    int grid = -1;
    bool hasValue = false;
};

/// The map as an SVG document. Throws std::runtime_error when no grid is loaded.
std::string gridMapSvg(const Inspection& inspection, const std::string& source, const std::vector<MapPoint>& points);

}  // namespace geoidbatch
