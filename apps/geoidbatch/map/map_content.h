#pragma once
// What the parts of a map share once it is computed, and the parts that draw it.

#include <cmath>
#include <string>
#include <vector>

#include "engine/grid_access.h"
#include "map/grid_map.h"
#include "map/land_outlines.h"
#include "map/map_points.h"
#include "map/map_shading.h"
#include "map/map_style.h"
#include "map/svg_writer.h"

namespace geoidbatch {

/// Names beside positions are at most this many.
inline constexpr std::size_t MAX_LABELS = 400;

struct MapContent {
    const Inspection& inspection;
    std::string title;
    MapOptions options;
    MapFrame frame;
    Shading shading;
    std::vector<EdgeStrip> strips;
    ColourScale scale;
    LandOutlines land;
    std::string landDetail;              ///< "1:110m" or "1:50m"
    std::vector<std::string> gridNames;  ///< by index into Inspection::grids, shown as valid UTF-8

    /// The scale's level of a node, or -1 for NaN.
    int levelOf(float value) const { return std::isnan(value) ? -1 : scale.level(value); }
};

/// Shading, edge-fit strips, coastlines, graticule lines, covered areas and positions.
void drawMapLayers(SvgDocument& svg, const MapContent& map, const MapPoints* points);

/// Pixels between the frame and the legend beside it.
inline constexpr double LEGEND_GAP = 30.0;

/// The graticule's labels, the scale bar and the legend beside the frame.
void drawMapLegend(SvgDocument& svg, const MapContent& map, const MapPoints* points);

/// The first two of those: the graticule's labels and the scale bar.
void drawFrameLabels(SvgDocument& svg, const MapContent& map);

/// The last: the colour bar, the swatches, the grids and the positions' counts, from
/// LEGEND_GAP right of the frame and its top down.
void drawMapKey(SvgDocument& svg, const MapContent& map, const MapPoints* points);

/// The document's height that the legend needs, in pixels.
double mapLegendHeight(const MapContent& map, bool withPoints);

/// The graticule's lines, k * step within [low, high] for a step that gives a handful:
/// at most a dozen, as a frame spans at most 360 degrees.
std::vector<double> graticuleValues(double low, double high);

/// The text of a position's tooltip.
std::string pointTooltip(const MapContent& map, const MapPoint& point);

/// Pixels between the points of the page's lattice of N.
inline constexpr double HEIGHT_LATTICE_SPACING = 1.5;

/// The page of a map whose picture is `svgBody` (an <svg> element), with N from `set` on
/// a lattice HEIGHT_LATTICE_SPACING pixels apart for its cursor readout.
/// The legend, `keyBody` (mapKeySvg), goes in the page's panel.
std::string mapPage(const MapContent& map, const std::string& svgBody, const std::string& keyBody, const GridSet& set,
                    bool fallThrough);

/// The legend alone (drawMapKey) as an <svg> element of its own, LEGEND_WIDTH wide.
std::string mapKeySvg(const MapContent& map, const MapPoints* points);

}  // namespace geoidbatch
