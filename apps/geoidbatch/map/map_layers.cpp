/*
 * Draws the map's layers into an SVG document: each grid's sampled values as coloured cells, the
 * edge-fit strips, the coastlines, the graticule lines, each grid's covered area with its label,
 * and the positions with their names. drawMapLayers calls these steps in a fixed order. Each step
 * opens a group, emits its shapes and closes that group again, and every step turns degrees into
 * pixels through the MapFrame's x and y. The legend also calls graticuleValues, so lines and
 * labels agree, and pointTooltip supplies the hover text of every position mark.
 */
#include <algorithm>
#include <cmath>
#include <cstdio>

#include "engine/grid_access.h"
#include "map/land_outlines.h"
#include "map/map_content.h"

namespace geoidbatch {

namespace {

// Colours one grid's sampled cells row by row. Values are stored row-major, nodeColumns.size() to
// a row. A zero in nodeRows or nodeColumns marks a row or column without a sampled node, and it
// stays undrawn; the page script skips the same zeros. Cells merge into runs: levels 3, 3, 3, 5 in
// four touching columns become two rectangles, one of three cells and one of one cell.
void shadeGrid(SvgDocument& svg, const MapContent& map, const GridSamples& samples) {
    const MapFrame& frame = map.frame;
    svg.openGroup(attribute("class", "grid") + attribute("data-index", std::to_string(samples.grid)) +
                  attribute("data-name", map.gridNames[samples.grid]) + attribute("shape-rendering", "crispEdges"));
    const std::size_t columns = samples.nodeColumns.size();
    for (std::size_t r = 0; r < samples.nodeRows.size(); ++r) {
        if (samples.nodeRows[r] == 0) continue;
        const double top = frame.y(samples.rowNorth[r]);
        const double height = frame.y(samples.rowSouth[r]) - top;
        // Neighbouring cells of one colour are drawn as one rectangle.
        for (std::size_t c = 0; c < columns;) {
            if (samples.nodeColumns[c] == 0) {
                ++c;
                continue;
            }
            // A negative level from levelOf is drawn in the no-data colour rather than through
            // levelColour.
            const int level = map.levelOf(samples.values[r * columns + c]);
            std::size_t end = c + 1;
            // A run grows only over a column that has a node, whose west edge equals the previous
            // column's east edge exactly, and whose level matches. A gap between columns or a
            // change of level ends the run.
            while (end < columns && samples.nodeColumns[end] != 0 &&
                   samples.columnWest[end] == samples.columnEast[end - 1] &&
                   map.levelOf(samples.values[r * columns + end]) == level) {
                ++end;
            }
            const double left = frame.x(samples.columnWest[c]);
            // Half a pixel more each way, so that no seam shows between neighbouring cells.
            svg.rect(left, top, frame.x(samples.columnEast[end - 1]) - left + 0.5, height + 0.5,
                     attribute("fill", level < 0 ? NO_DATA_COLOUR : levelColour(level)));
            // Going on after the run puts each cell into exactly one rectangle.
            c = end;
        }
    }
    svg.closeGroup();
}

// Draws every grid's shading clipped to the frame. Then, when any strips exist, it draws the
// edge-fit strips in one translucent group above the shading.
void drawShading(SvgDocument& svg, const MapContent& map) {
    svg.openGroup(attribute("id", "shading") + attribute("clip-path", "url(#frame-clip)"));
    // Grids go from last to first, so a grid earlier in priority paints over later ones where they
    // overlap.
    for (auto samples = map.shading.grids.rbegin(); samples != map.shading.grids.rend(); ++samples) {
        shadeGrid(svg, map, *samples);
    }
    svg.closeGroup();
    // Without strips no empty group is written; the legend likewise shows the edge-fit swatch only
    // when strips exist.
    if (map.strips.empty()) return;
    svg.openGroup(attribute("id", "edge-fit") + attribute("fill", EDGE_FIT_COLOUR) + attribute("fill-opacity", "0.85"));
    for (const EdgeStrip& strip : map.strips) {
        // A strip a hundredth of a cell wide is widened to be seen.
        double left = map.frame.x(strip.west);
        double right = map.frame.x(strip.east);
        double top = map.frame.y(strip.north);
        double bottom = map.frame.y(strip.south);
        // A side under 3 px is reset to 3 px about its centre: left 100.2 and right 100.4 become
        // 98.8 and 101.8.
        if (right - left < 3.0) left = right = (left + right) / 2.0, left -= 1.5, right += 1.5;
        if (bottom - top < 3.0) top = bottom = (top + bottom) / 2.0, top -= 1.5, bottom += 1.5;
        svg.rect(left, top, right - left, bottom - top, attribute("data-index", std::to_string(strip.grid)));
    }
    svg.closeGroup();
}

// Path data with one decimal: a tenth of a pixel is finer than any screen shows.
void appendPoint(std::string& data, char command, double x, double y) {
    char text[48];
    static_cast<void>(std::snprintf(text, sizeof text, "%c%.1f %.1f", command, x, y));
    data += text;
}

// Returns one path holding every coast edge of the land rings that comes within a degree of the
// frame. An edge that is not marked as coast, or lies outside, breaks the line, so the next edge
// drawn starts a new subpath with M.
std::string coastlineData(const LandOutlines& land, const MapFrame& frame) {
    std::string data;
    const double margin = 1.0;
    for (const LandRing& ring : land.rings) {
        // A ring whose latitude span misses the widened frame is skipped whole, before any shift
        // is tried.
        if (ring.north < frame.south - margin || ring.south > frame.north + margin) continue;
        // Each ring is tried shifted a turn west, unshifted, and shifted a turn east, so a frame
        // reaching past ±180° still gets the rings on the far side.
        for (const double turn : {-360.0, 0.0, 360.0}) {
            if (ring.east + turn < frame.west - margin || ring.west + turn > frame.east + margin) continue;
            const std::size_t count = ring.lon.size();
            bool drawing = false;
            // Running to count inclusive makes the last step the closing edge, from the final
            // vertex back to the first. The same edge at k == 0 is skipped, so it is drawn only
            // once.
            for (std::size_t k = 0; k <= count; ++k) {
                const std::size_t at = k % count;
                const std::size_t from = (k + count - 1) % count;
                // An edge counts as inside when its bounding box overlaps the frame widened by the
                // margin, so an edge that crosses the frame with both ends outside is still kept.
                const bool inside = std::max(ring.lon[at], ring.lon[from]) + turn >= frame.west - margin &&
                                    std::min(ring.lon[at], ring.lon[from]) + turn <= frame.east + margin &&
                                    std::max(ring.lat[at], ring.lat[from]) >= frame.south - margin &&
                                    std::min(ring.lat[at], ring.lat[from]) <= frame.north + margin;
                // coast[at] flags the edge that ends at vertex at.
                if (k == 0 || !ring.coast[at] || !inside) {
                    drawing = false;
                    continue;
                }
                // A new subpath first moves to the edge's starting vertex; a continued subpath
                // only adds a line to the next vertex.
                if (!drawing) appendPoint(data, 'M', frame.x(ring.lon[from] + turn), frame.y(ring.lat[from]));
                appendPoint(data, 'L', frame.x(ring.lon[at] + turn), frame.y(ring.lat[at]));
                drawing = true;
            }
        }
    }
    return data;
}

// Draws the coast twice from one path: first a wide white halo inside its own group, then a use of
// the same element with a thin dark stroke. The use comes after the halo group closes, so it
// paints above the halo and takes none of the halo's stroke attributes. The outer group's clip and
// its fill of none still apply to both.
void drawLand(SvgDocument& svg, const MapContent& map) {
    svg.openGroup(attribute("id", "land") + attribute("clip-path", "url(#frame-clip)") + attribute("fill", "none") +
                  attribute("stroke-linejoin", "round") + attribute("data-detail", map.landDetail));
    // A light halo under a dark line: the coast shows on the darkest and the lightest shading.
    svg.openGroup(attribute("stroke", "#ffffff") + attribute("stroke-opacity", "0.7") +
                  attribute("stroke-width", "2.2"));
    svg.path(coastlineData(map.land, map.frame), attribute("id", "coastline") + attribute("class", "coast"));
    svg.closeGroup();
    // Both href and xlink:href are written, so a renderer that reads only one of them still finds
    // the path.
    svg.raw("<use href=\"#coastline\" xlink:href=\"#coastline\" stroke=\"#1a1a1a\" stroke-width=\"0.8\"/>\n");
    svg.closeGroup();
}

// A step between graticule lines that gives a handful of lines over `span` degrees.
double graticuleStep(double span) {
    // The first step that gives at most eight intervals wins. A span of 25° tries 2 (12.5
    // intervals), then 5 (5 intervals), and returns 5. Spans beyond 720° fall through to 180.
    static const double STEPS[] = {0.01, 0.02, 0.05, 0.1, 0.2, 0.25, 0.5, 1, 2, 5, 10, 15, 30, 45, 60, 90};
    for (const double step : STEPS) {
        if (span / step <= 8.0) return step;
    }
    return 180.0;
}

// Draws a full-width line at each graticule latitude and a full-height line at each graticule
// longitude.
void drawGraticuleLines(SvgDocument& svg, const MapFrame& frame) {
    svg.openGroup(attribute("id", "graticule") + attribute("stroke", "#ffffff") + attribute("stroke-opacity", "0.45") +
                  attribute("stroke-width", "0.6"));
    for (const double lat : graticuleValues(frame.south, frame.north)) {
        svg.line(frame.x(frame.west), frame.y(lat), frame.x(frame.east), frame.y(lat), "");
    }
    for (const double lon : graticuleValues(frame.west, frame.east)) {
        svg.line(frame.x(lon), frame.y(frame.north), frame.x(lon), frame.y(frame.south), "");
    }
    svg.closeGroup();
}

// Outlines, for each shaded grid, the area its inspection report covers: a white halo under a line
// in the grid's colour, with a label giving the grid's priority and name. Latitudes are clamped to
// the frame and the width is capped at a full turn. An area of a full turn is drawn once, across
// the frame's whole width.
void drawCoverage(SvgDocument& svg, const MapContent& map) {
    const MapFrame& frame = map.frame;
    svg.openGroup(attribute("id", "coverage") + attribute("fill", "none") + attribute("clip-path", "url(#room-clip)"));
    for (const GridSamples& samples : map.shading.grids) {
        const GridExtent& covered = map.inspection.grids[samples.grid].report.covered;
        const std::string colour = gridColour(samples.grid);
        const double west = frame.placed(covered.westLon);
        const double width = std::min(covered.eastLon - covered.westLon, 360.0);
        const double top = frame.y(std::min(covered.northLat, frame.north));
        const double bottom = frame.y(std::max(covered.southLat, frame.south));
        svg.openGroup(attribute("class", "covered") + attribute("data-index", std::to_string(samples.grid)));
        // Once where the area starts, and once a turn to the west where it runs over the
        // frame's eastern side; a halo under each outline keeps it seen on any shading.
        const bool around = width >= 360.0;
        // On a frame from -180° to 180°, an area starting at 170° with a width of 20° gives 170°
        // to 180° from the first start and -180° to -170° from the second.
        for (const double start : {west, west - 360.0}) {
            const double left = frame.x(around ? frame.west : std::max(start, frame.west));
            const double right = frame.x(around ? frame.east : std::min(start + width, frame.east));
            // An area of a full turn already spans the frame, so its second start is dropped.
            if (around && start != west) continue;
            // The negated test also skips the rectangle when an edge is NaN.
            if (!(right > left)) continue;
            svg.rect(
                left, top, right - left, bottom - top,
                attribute("stroke", "#ffffff") + attribute("stroke-width", "3.5") + attribute("stroke-opacity", "0.8"));
            svg.rect(left, top, right - left, bottom - top,
                     attribute("stroke", colour) + attribute("stroke-width", "1.5"));
        }
        // The label sits 4 px inside the area's west edge. It is held at least 60 px short of the
        // frame's right side and never left of the frame; an area of a full turn puts the label at
        // the frame's left.
        const double labelX =
            around ? frame.left + 4.0 : std::clamp(frame.x(west), frame.left, frame.left + frame.width - 60.0) + 4.0;
        svg.text(labelX, std::max(top, frame.top) + 14.0,
                 std::to_string(samples.grid + 1) + " " + map.gridNames[samples.grid],
                 attribute("fill", colour) + attribute("stroke", "#ffffff") + attribute("stroke-width", "3") +
                     attribute("paint-order", "stroke") + attribute("font-weight", "bold"));
        svg.closeGroup();
    }
    svg.closeGroup();
}

// An x of half-width `r` centred on (x, y).
std::string crossPath(double x, double y, double r) {
    std::string data;
    appendPoint(data, 'M', x - r, y - r);
    appendPoint(data, 'L', x + r, y + r);
    appendPoint(data, 'M', x - r, y + r);
    appendPoint(data, 'L', x + r, y - r);
    return data;
}

std::string formatted(const char* format, double value) {
    char text[64];
    static_cast<void>(std::snprintf(text, sizeof text, format, value));
    return text;
}

// How positions are marked: large and outlined while few, so that each is found; small
// and translucent where many, so that the shading and the coastlines show through.
struct PointMarks {
    // Circle radius as attribute text, written straight into the r attribute.
    const char* radius;
    // Half-width, in pixels, of the cross drawn for a position without a value.
    double crossRadius;
};

// Marks one position: a circle in its grid's colour when a grid gave it a value, otherwise a
// cross. Either element holds a title with pointTooltip's text, which shows on hover. The element
// is closed under the same name it was opened with.
void drawPoint(SvgDocument& svg, const MapContent& map, const MapPoint& point, const PointMarks& marks) {
    // data-x and data-y let the page keep the mark's size while it zooms.
    const std::string data = attribute("data-line", std::to_string(point.lineNumber)) +
                             attribute("data-text", point.line) + attribute("data-x", svgNumber(point.x)) +
                             attribute("data-y", svgNumber(point.y));
    const bool served = hasValue(point.status) && point.grid >= 0;
    if (served) {
        svg.openElement("circle", attribute("class", "point") + attribute("cx", svgNumber(point.x)) +
                                      attribute("cy", svgNumber(point.y)) + attribute("r", marks.radius) +
                                      attribute("fill", gridColour(static_cast<std::size_t>(point.grid))) + data);
    } else {
        svg.openElement("path", attribute("class", "no-value") +
                                    attribute("d", crossPath(point.x, point.y, marks.crossRadius)) + data);
    }
    svg.openElement("title", "");
    svg.characters(pointTooltip(map, point));
    svg.closeElement("title");
    svg.closeElement(served ? "circle" : "path");
}

// Names beside the positions, each on the first free side (right, left, above, below);
// a name that would cover another is left out.
void drawLabels(SvgDocument& svg, const MapFrame& frame, const std::vector<MapPoint>& points) {
    struct Box {
        double left, top, right, bottom;
    };
    std::vector<Box> placed;
    // True when the box overlaps no label placed so far; the strict comparisons let boxes that
    // only touch stand side by side.
    const auto free = [&](const Box& box) {
        return std::none_of(placed.begin(), placed.end(), [&](const Box& other) {
            return box.left < other.right && other.left < box.right && box.top < other.bottom && other.top < box.bottom;
        });
    };
    svg.openGroup(attribute("id", "labels") + attribute("font-size", "11") + attribute("stroke", "#ffffff") +
                  attribute("stroke-width", "3") + attribute("paint-order", "stroke") + attribute("fill", "#111111"));
    for (const MapPoint& point : points) {
        // Once MAX_LABELS names are placed, the rest are skipped.
        if (point.name.empty() || placed.size() >= MAX_LABELS) continue;
        // The width is estimated at 6.2 px a character, counting at most 40 characters: a name of
        // 10 characters takes 62 px.
        const double width = 6.2 * static_cast<double>(std::min<std::size_t>(point.name.size(), 40));
        const Box sides[] = {{point.x + 6, point.y - 6, point.x + 6 + width, point.y + 6},
                             {point.x - 6 - width, point.y - 6, point.x - 6, point.y + 6},
                             {point.x - width / 2, point.y - 19, point.x + width / 2, point.y - 7},
                             {point.x - width / 2, point.y + 7, point.x + width / 2, point.y + 19}};
        for (const Box& box : sides) {
            // A side is rejected when it leaves the frame to the left or right, goes more than
            // POINT_ROOM above or below the frame, or overlaps a placed name.
            if (box.left < frame.left || box.right > frame.left + frame.width || box.top < frame.top - POINT_ROOM ||
                box.bottom > frame.top + frame.height + POINT_ROOM || !free(box)) {
                continue;
            }
            placed.push_back(box);
            svg.text(box.left, box.bottom - 2, point.name,
                     attribute("data-line", std::to_string(point.lineNumber)) +
                         attribute("data-x", svgNumber(point.x)) + attribute("data-y", svgNumber(point.y)));
            break;
        }
    }
    svg.closeGroup();
}

// Crosses go in their own group before any circle, so served positions paint over unserved ones.
// More than POINTS_MARKED_LARGE positions switch every mark to the small, translucent style with
// no outline. drawn() is taken once and used for both marks and labels.
void drawPoints(SvgDocument& svg, const MapContent& map, const MapPoints& points) {
    const std::vector<MapPoint> drawn = points.drawn();
    const bool many = drawn.size() > POINTS_MARKED_LARGE;
    const PointMarks marks = many ? PointMarks{"1.8", 2.5} : PointMarks{"3.5", 4.0};
    svg.openGroup(attribute("id", "points") +
                  (many ? attribute("stroke", "none") + attribute("fill-opacity", "0.55") + attribute("class", "many")
                        : attribute("stroke", "#ffffff") + attribute("stroke-width", "1")));
    svg.openGroup(attribute("class", "crosses") + attribute("stroke", NO_VALUE_COLOUR) +
                  attribute("stroke-width", many ? "1.5" : "2.5") + (many ? attribute("stroke-opacity", "0.8") : ""));
    for (const MapPoint& point : drawn) {
        if (!hasValue(point.status) || point.grid < 0) drawPoint(svg, map, point, marks);
    }
    svg.closeGroup();
    for (const MapPoint& point : drawn) {
        if (hasValue(point.status) && point.grid >= 0) drawPoint(svg, map, point, marks);
    }
    svg.closeGroup();
    if (map.options.labels) drawLabels(svg, map.frame, drawn);
}

}  // namespace

// Joins the name when there is one, the coordinates with six decimals, either the reason there is
// no value or the height with its grid and status, and the input line number. The grid name is
// empty when point.grid is negative.
std::string pointTooltip(const MapContent& map, const MapPoint& point) {
    std::string text = point.name.empty() ? std::string() : point.name + "\n";
    text += "lat " + formatted("%.6f", point.lat) + ", lon " + formatted("%.6f", point.lon) + "\n";
    const std::string grid = point.grid >= 0 ? map.gridNames[static_cast<std::size_t>(point.grid)] : std::string();
    switch (point.status) {
    case Status::outside: text += "no value: no grid covers it"; break;
    case Status::dataLimit:
        text += "no value: the 3x3 edge fit met a node beyond \u00b1" + formatted("%.3f", DATA_LIMIT) + " or NaN in " +
                grid;
        break;
    case Status::nanNode: text += "no value: a NaN node in the fit's window in " + grid; break;
    case Status::beyondPole: text += "no value: the latitude lies beyond a pole"; break;
    default:
        text += "N = " + formatted("%.3f", point.height) + " m from " + grid + " (" + statusName(point.status) + ")";
    }
    return text + "\nline " + std::to_string(point.lineNumber);
}

// With low -12.3 and high 12.3 the step is 5 and the values are -10, -5, 0, 5 and 10. The 1e-9
// lets a bound that lies on a multiple survive rounding.
std::vector<double> graticuleValues(double low, double high) {
    const double step = graticuleStep(high - low);
    std::vector<double> values;
    // Counted in whole steps, so that no error builds up from line to line.
    for (auto line = static_cast<long long>(std::ceil(low / step)); static_cast<double>(line) * step <= high + 1e-9;
         ++line) {
        values.push_back(static_cast<double>(line) * step);
    }
    return values;
}

// Later layers paint over earlier ones, so this order puts coastlines over the shading, coverage
// outlines over the graticule, and positions on top. Coastlines are skipped when none were loaded,
// and positions when none are given.
void drawMapLayers(SvgDocument& svg, const MapContent& map, const MapPoints* points) {
    drawShading(svg, map);
    if (!map.land.rings.empty()) drawLand(svg, map);
    drawGraticuleLines(svg, map.frame);
    drawCoverage(svg, map);
    if (points != nullptr) drawPoints(svg, map, *points);
}

}  // namespace geoidbatch
