/*
 * Builds a map's content once, in the constructor, and then writes it out in three ways. The
 * constructor works out the frame, the shading, the edge strips, the colour scale, the coastlines
 * and the grid names. showPoints must come before any addPoints, and both add to a MapPoints that
 * every later render reads. svg(), page() and png() all go through renderSvg: the SVG with the
 * legend beside the frame, the page with the legend set apart in its panel, and the PNG drawn from
 * the SVG.
 */
#include "map/grid_map.h"

#include <algorithm>

#include "map/map_content.h"
#include "map/map_png.h"

namespace geoidbatch {

namespace {

// Lowers ASCII letters only, so ".SVG" and ".Htm" match in mapFormatFor; other bytes pass through
// unchanged.
std::string lower(std::string text) {
    for (char& c : text) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
    return text;
}

// Where the legend goes: beside the frame, in the picture, or apart, where the page puts
// it in its panel so that the picture is the map alone and fills more of the window.
enum class Legend : std::uint8_t { beside, apart };

// With the legend beside, the width adds LEGEND_WIDTH and the height is the larger of the frame's
// bottom and the legend's height. With the legend apart, only LEGEND_GAP is added and the frame
// alone sets the height. `whole` picks a standalone document or just the body for embedding in the
// page.
std::string renderSvg(const MapContent& map, const MapPoints* points, bool whole, Legend legend) {
    const MapFrame& frame = map.frame;
    const bool beside = legend == Legend::beside;
    const double width = frame.left + frame.width + (beside ? LEGEND_WIDTH : LEGEND_GAP);
    const double height =
        std::max(frame.top + frame.height + MAP_BOTTOM, beside ? mapLegendHeight(map, points != nullptr) : 0.0);
    SvgDocument svg(width, height, map.title);
    svg.raw("<defs><clipPath id=\"frame-clip\">");
    svg.rect(frame.left, frame.top, frame.width, frame.height, "");
    svg.raw("</clipPath><clipPath id=\"room-clip\">");
    // The view is clipped POINT_ROOM beyond the frame on every side, not at the frame itself;
    // frame-clip is defined alongside for use by id.
    svg.rect(frame.left - POINT_ROOM, frame.top - POINT_ROOM, frame.width + 2 * POINT_ROOM,
             frame.height + 2 * POINT_ROOM, "");
    svg.raw("</clipPath></defs>\n");
    svg.text(frame.left, 24, map.title, attribute("font-size", "15") + attribute("font-weight", "bold"));
    // The page pans and zooms the group "zoom" inside the fixed clip of "view".
    svg.openGroup(attribute("id", "view") + attribute("clip-path", "url(#room-clip)") +
                  attribute("data-west", svgNumber(frame.west)) + attribute("data-east", svgNumber(frame.east)) +
                  attribute("data-south", svgNumber(frame.south)) + attribute("data-north", svgNumber(frame.north)));
    svg.openGroup(attribute("id", "zoom"));
    drawMapLayers(svg, map, points);
    // The groups close in reverse of their opening: zoom first, then view.
    svg.closeGroup();
    svg.closeGroup();
    if (beside) {
        drawMapLegend(svg, map, points);
    } else {
        drawFrameLabels(svg, map);
    }
    return whole ? svg.finish() : svg.body();
}

}  // namespace

// The key is drawn in the picture's coordinates, so translating by -left and -top brings its
// corner, 8 pixels above and left of where the legend starts, to 0, 0; the height loses the same
// top.
std::string mapKeySvg(const MapContent& map, const MapPoints* points) {
    // The key's own document: the part of the picture's plane it is drawn in, moved to 0, 0.
    const double left = map.frame.left + map.frame.width + LEGEND_GAP - 8.0;
    const double top = map.frame.top - 8.0;
    SvgDocument svg(LEGEND_WIDTH, mapLegendHeight(map, points != nullptr) - top, map.title + ": legend");
    svg.openGroup(attribute("transform", "translate(" + svgNumber(-left) + " " + svgNumber(-top) + ")"));
    drawMapKey(svg, map, points);
    svg.closeGroup();
    return svg.body();
}

std::optional<MapFormat> mapFormatFor(const std::filesystem::path& file) {
    // extension() includes the dot; a file with no extension gives an empty string and so no
    // format.
    const std::string extension = lower(file.extension().string());
    if (extension == ".svg") return MapFormat::svg;
    if (extension == ".html" || extension == ".htm") return MapFormat::html;
    if (extension == ".png") return MapFormat::png;
    return std::nullopt;
}

GridMap::GridMap(const Inspection& inspection, const std::string& source, const MapOptions& options) {
    const bool anyLoaded = std::any_of(inspection.grids.begin(), inspection.grids.end(),
                                       [](const InspectedGrid& grid) { return grid.grid.has_value(); });
    // Fails before any other work when no grid was loaded.
    if (!anyLoaded) throw std::runtime_error("no loaded grid to map");
    const MapArea area{.left = MAP_LEFT, .top = MAP_TOP, .maxWidth = MAP_MAX_WIDTH, .maxHeight = MAP_MAX_HEIGHT};
    const MapFrame frame = mapFrame(inspection, options.center, area);
    content_ = std::make_unique<MapContent>(
        MapContent{inspection, "grids of " + source, options, frame, {}, {}, {}, {}, {}, {}});
    MapContent& map = *content_;
    // Order matters: the strips and the colour scale both read the shading computed here.
    map.shading = sampleShading(inspection, frame);
    map.strips = edgeFitStrips(inspection, frame, map.shading);
    map.scale = colourScale(map.shading);
    map.land = loadLandOutlines(frame.world ? LandDetail::world : LandDetail::regional);
    map.landDetail = frame.world ? "1:110m" : "1:50m";
    // Holds one name per entry of inspection.grids, unloaded grids included, so indices match.
    for (const InspectedGrid& grid : inspection.grids) map.gridNames.push_back(displayText(gridName(grid.report)));
}

GridMap::~GridMap() = default;

const std::string& GridMap::landProblem() const { return content_->land.problem; }

void GridMap::showPoints(const GridSet& set, bool fallThrough) {
    // A second call replaces the earlier positions.
    points_ = std::make_unique<MapPoints>(set, content_->inspection, content_->frame, fallThrough);
}

// Dereferences points_ unchecked, so showPoints must have been called.
void GridMap::addPoints(const PointBlock& block) { points_->add(block); }

// False before showPoints.
bool GridMap::pointsNamed() const { return points_ && points_->named(); }

std::string GridMap::svg() const { return renderSvg(*content_, points_.get(), true, Legend::beside); }

std::string GridMap::page(const GridSet& set, bool fallThrough) const {
    return mapPage(*content_, renderSvg(*content_, points_.get(), false, Legend::apart),
                   mapKeySvg(*content_, points_.get()), set, fallThrough);
}

// The PNG is drawn from the legend-beside SVG.
std::string GridMap::png() const { return pngFromSvg(svg()); }

}  // namespace geoidbatch
