/*
 * Draws the inspected set as one SVG document. The frame is the union of the loaded grids'
 * extents, and one colour scale is set from the sampled usable nodes of every loaded grid. Each
 * grid is then shaded onto that frame in runs of like-coloured cells. The graticule, the
 * covered-area outlines, the positions and the legend are drawn over the shading in that order.
 * Each grid keeps one colour, picked by its index in Inspection::grids, for its outline, its
 * legend entry and the positions it served; sampling steps keep the cells per row near
 * CELLS_ACROSS whatever a grid's spacing.
 */
#include "grids/grid_map.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>

#include "engine/grid_access.h"
#include "grids/svg_writer.h"

namespace geoidbatch {

namespace {

// Cells of shading across the frame: enough to show a geoid's shape, few enough that a
// browser draws the document at once.
constexpr double CELLS_ACROSS = 300.0;
// Number of colour steps on the scale: Scale::level maps each usable value to 0..LEVELS-1, and
// levelColour spreads the ramp over them.
constexpr int LEVELS = 32;
// Pixel bounds of the frame's drawing area, applied in frameAround: the frame fits within
// MAX_MAP_WIDTH by MAX_MAP_HEIGHT where it can, and neither side drops below MIN_MAP_SIDE.
constexpr double MAX_MAP_WIDTH = 900.0;
constexpr double MAX_MAP_HEIGHT = 640.0;
constexpr double MIN_MAP_SIDE = 160.0;
// Margins in pixels around the frame: LEFT holds the latitude labels, TOP the title and BOTTOM the
// longitude labels; LEGEND_WIDTH is added to the right of the frame for the legend.
constexpr double LEFT = 56.0;
constexpr double TOP = 40.0;
constexpr double BOTTOM = 40.0;
constexpr double LEGEND_WIDTH = 230.0;
// Smallest document height, which leaves room beside a flat frame for the legend's 200-pixel bar,
// its swatches and its lists.
constexpr double MIN_HEIGHT = 460.0;
// Overlap in pixels added to each shaded rectangle and legend swatch.
constexpr double SEAM = 0.5;

// Unusable nodes are shaded in NO_DATA_COLOUR, and positions that got no value are crossed in
// NO_VALUE_COLOUR.
const char* const NO_DATA_COLOUR = "#ff2bd6";
const char* const NO_VALUE_COLOUR = "#e00000";
// One colour per grid for outlines and the positions each served; none of them is the
// warning colour.
const char* const GRID_COLOURS[] = {"#1f3fd0", "#f07800", "#0c8a2a", "#7b2fb5", "#8a4b1c",
                                    "#0099a8", "#8f8f00", "#404040", "#d45a9a"};

// Colours repeat after the ninth grid: index 9 gets the same colour as index 0.
std::string gridColour(std::size_t index) {
    return GRID_COLOURS[index % (sizeof GRID_COLOURS / sizeof GRID_COLOURS[0])];
}

// A perceptually even ramp from dark violet through teal to yellow.
std::string levelColour(int level) {
    // There are five stops and four segments between them.
    static const double STOPS[][3] = {
        {68, 1, 84}, {59, 82, 139}, {33, 145, 140}, {94, 201, 98}, {253, 231, 37}};
    // t runs from 0.0625 for level 0 to 3.9375 for level 31, so each level takes the colour at its
    // own centre. For level 0, k is 0 and f is 0.0625, which gives red 68 + 0.0625 * (59 - 68) =
    // 67.4, truncated to 67. The min with 3 keeps k + 1 within the five stops.
    const double t = (level + 0.5) / LEVELS * 4.0;
    const int k = std::min(3, static_cast<int>(t));
    const double f = t - k;
    // Eight bytes hold '#', six hex digits and the terminator. Each component lies between two
    // stops within 0..255, so it always takes exactly two digits.
    char text[8];
    static_cast<void>(std::snprintf(text, sizeof text, "#%02x%02x%02x",
                                    static_cast<int>(STOPS[k][0] + f * (STOPS[k + 1][0] - STOPS[k][0])),
                                    static_cast<int>(STOPS[k][1] + f * (STOPS[k + 1][1] - STOPS[k][1])),
                                    static_cast<int>(STOPS[k][2] + f * (STOPS[k + 1][2] - STOPS[k][2]))));
    return text;
}

// The map's geographic window in degrees together with its drawing area in pixels. x and y place a
// longitude and a latitude linearly, with north at the top, offset by the LEFT and TOP margins.
struct Frame {
    double west = 0;
    double east = 0;
    double south = 0;
    double north = 0;
    double width = 0;
    double height = 0;

    double x(double lon) const { return LEFT + (lon - west) / (east - west) * width; }
    double y(double lat) const { return TOP + (north - lat) / (north - south) * height; }
};

// Spans the extents, not the covered areas, of the loaded grids. With none loaded the bounds would
// stay infinite, so gridMapSvg refuses that case before calling this.
Frame frameAround(const Inspection& inspection) {
    Frame frame;
    frame.west = frame.south = std::numeric_limits<double>::infinity();
    frame.east = frame.north = -std::numeric_limits<double>::infinity();
    for (const InspectedGrid& grid : inspection.grids) {
        if (!grid.grid) continue;
        const GridExtent& extent = grid.report.extent;
        frame.west = std::min(frame.west, extent.westLon);
        frame.east = std::max(frame.east, extent.eastLon);
        frame.south = std::min(frame.south, extent.southLat);
        frame.north = std::max(frame.north, extent.northLat);
    }
    // A zero-width or zero-height union, or one with a NaN bound, is widened to one degree, so the
    // ratio below never divides by zero.
    if (!(frame.west < frame.east)) frame.east = frame.west + 1.0;
    if (!(frame.south < frame.north)) frame.north = frame.south + 1.0;
    // One degree takes the same length on both axes. For a frame 10 degrees tall and 40 wide, the
    // ratio is 0.25: width 900, height 225. For 60 tall and 30 wide, the ratio is 2: height 1800
    // exceeds 640, so the height becomes 640 and the width 320.
    const double ratio = (frame.north - frame.south) / (frame.east - frame.west);
    frame.width = MAX_MAP_WIDTH;
    frame.height = frame.width * ratio;
    if (frame.height > MAX_MAP_HEIGHT) {
        frame.height = MAX_MAP_HEIGHT;
        frame.width = std::max(MIN_MAP_SIDE, frame.height / ratio);
    }
    // Keeps a very wide frame from being only a few pixels high: 2 by 180 degrees gives a height
    // of 10, which is raised to 160.
    frame.height = std::max(frame.height, MIN_MAP_SIDE);
    return frame;
}

// The colour scale in node units from low to high, with the step between legend labels. Its
// defaults are replaced by niceScale before any use.
struct Scale {
    double low = 0;
    double high = 1;
    double tick = 0.25;
    int level(float value) const {
        // Value 25 on a 0..50 scale gives floor(0.5 * 32) = 16. A value equal to high gives 32,
        // which is clamped to 31, and a value below low clamps to 0.
        const int k = static_cast<int>(std::floor((value - low) / (high - low) * LEVELS));
        return std::clamp(k, 0, LEVELS - 1);
    }
};

// A scale from `low` to `high` widened to whole ticks of 1, 2 or 5 times a power of ten,
// four to ten of them.
Scale niceScale(double low, double high) {
    Scale scale;
    // Equal bounds, or a NaN one, become the unit interval starting at floor(low); for example,
    // 3.7..3.7 becomes 3..4, so the span below is positive.
    if (!(low < high)) {
        low = std::floor(low);
        high = low + 1.0;
    }
    // tick starts as the largest power of ten not above the span, so span/tick lies in [1, 10).
    // Factor 1 therefore always ends the loop, and smaller factors win first whenever they still
    // give at most ten ticks.
    double tick = std::pow(10.0, std::floor(std::log10(high - low)));
    for (const double factor : {0.1, 0.2, 0.5, 1.0}) {
        if ((high - low) / (tick * factor) <= 10.0) {
            tick *= factor;
            break;
        }
    }
    scale.tick = tick;
    // Traced for -30.2..45.7: the span 75.9 gives a tick of 10. Factors 0.1, 0.2 and 0.5 give 759,
    // 38 and 15 ticks, and factor 1 gives 7.59, so the tick stays 10 and the bounds widen to
    // -40..50.
    scale.low = std::floor(low / tick) * tick;
    scale.high = std::ceil(high / tick) * tick;
    return scale;
}

// Sampled nodes of one grid: every `rowStep`-th row and `columnStep`-th column.
struct Sampling {
    std::int64_t rowStep = 1;
    std::int64_t columnStep = 1;
};

// cell is the frame's longitude span divided by CELLS_ACROSS, in degrees, and it is used for both
// axes. cell/spacing is truncated: a ratio of 4.7 samples every 4th node, and any grid coarser
// than a cell samples every node.
Sampling samplingFor(const Frame& frame, const GridEntry& entry) {
    const double cell = (frame.east - frame.west) / CELLS_ACROSS;
    Sampling sampling;
    sampling.rowStep = std::max<std::int64_t>(1, static_cast<std::int64_t>(cell / entry.latSpacing));
    sampling.columnStep = std::max<std::int64_t>(1, static_cast<std::int64_t>(cell / entry.lonSpacing));
    return sampling;
}

// Rows and columns here count from 1, with row 1 at the grid's southLat (see shadeGrid); NodeIndex
// counts from 0.
float nodeAt(const GridView& grid, std::int64_t row, std::int64_t column) {
    return grid.node(NodeIndex{row - 1, column - 1});
}

// Only the sampled usable nodes set the scale, the same nodes shadeGrid draws. A value that exists
// only between samples may fall outside the scale and is clamped by Scale::level.
Scale scaleOf(const Frame& frame, const Inspection& inspection) {
    double low = std::numeric_limits<double>::infinity();
    double high = -low;
    for (const InspectedGrid& inspected : inspection.grids) {
        if (!inspected.grid) continue;
        const GridView& grid = *inspected.grid;
        const Sampling sampling = samplingFor(frame, grid.entry());
        for (std::int64_t row = 1; row <= grid.entry().rowCount; row += sampling.rowStep) {
            for (std::int64_t column = 1; column <= grid.entry().columnCount; column += sampling.columnStep) {
                const float value = nodeAt(grid, row, column);
                if (!isUsableNode(value)) continue;
                low = std::min<double>(low, value);
                high = std::max<double>(high, value);
            }
        }
    }
    // When no node is usable, low stays infinite and high negatively infinite. Both become 0, and
    // niceScale turns 0..0 into 0..1.
    if (!(low <= high)) low = high = 0.0;
    return niceScale(low, high);
}

void shadeGrid(SvgDocument& svg, const Frame& frame, const Scale& scale, const GridView& grid, const std::string& name) {
    const GridEntry& entry = grid.entry();
    const Sampling sampling = samplingFor(frame, entry);
    // Each sampled node stands for a cell rowStep nodes tall and columnStep nodes wide, centred on
    // it. The cell is clipped to the grid's own extent, so cells at the edges are narrower.
    const double halfRows = static_cast<double>(sampling.rowStep) * entry.latSpacing / 2.0;
    const double halfColumns = static_cast<double>(sampling.columnStep) * entry.lonSpacing / 2.0;
    svg.openGroup(attribute("class", "grid") + attribute("data-name", name) + attribute("shape-rendering", "crispEdges"));
    for (std::int64_t row = 1; row <= entry.rowCount; row += sampling.rowStep) {
        const double lat = static_cast<double>(row - 1) * entry.latSpacing + entry.southLat;
        const double top = frame.y(std::min(entry.northLat, lat + halfRows));
        const double bottom = frame.y(std::max(entry.southLat, lat - halfRows));
        // Neighbouring cells of one colour are drawn as one rectangle.
        std::int64_t runStart = 1;
        int runLevel = 0;
        // A run covers sampled columns runStart..runEnd, and its rectangle reaches half a step
        // past each end. runLevel -1 marks unusable nodes, which are filled with NO_DATA_COLOUR.
        const auto closeRun = [&](std::int64_t runEnd) {
            const double west = static_cast<double>(runStart - 1) * entry.lonSpacing + entry.westLon;
            const double east = static_cast<double>(runEnd - 1) * entry.lonSpacing + entry.westLon;
            const double left = frame.x(std::max(entry.westLon, west - halfColumns));
            const double right = frame.x(std::min(entry.eastLon, east + halfColumns));
            // Half a pixel more each way, so that no seam shows between neighbouring cells.
            svg.rect(left, top, right - left + SEAM, bottom - top + SEAM,
                     attribute("fill", runLevel < 0 ? NO_DATA_COLOUR : levelColour(runLevel)));
        };
        std::int64_t last = 1;
        for (std::int64_t column = 1; column <= entry.columnCount; column += sampling.columnStep) {
            const float value = nodeAt(grid, row, column);
            const int level = isUsableNode(value) ? scale.level(value) : -1;
            // The first sampled column opens the first run. A later column whose level differs
            // closes the run at `last`, the previous sampled column, and opens a new run at
            // itself.
            if (column == 1) {
                runLevel = level;
            } else if (level != runLevel) {
                closeRun(last);
                runStart = column;
                runLevel = level;
            }
            last = column;
        }
        // The run still open at the end of the row is drawn here, so each row draws at least one
        // rectangle.
        closeRun(last);
    }
    svg.closeGroup();
}

// A step between graticule lines that gives a handful of lines over `span` degrees.
double graticuleStep(double span) {
    // Picks the first step that gives at most eight intervals across the span: 75.9 degrees gives
    // 10 (7.59 intervals), 30 gives 5, and any span over 720 falls back to 180.
    static const double STEPS[] = {0.01, 0.02, 0.05, 0.1, 0.2, 0.25, 0.5, 1, 2, 5, 10, 15, 30, 45, 60, 90};
    for (const double step : STEPS) {
        if (span / step <= 8.0) return step;
    }
    return 180.0;
}

std::string degrees(double value, const char* positive, const char* negative) {
    char text[32];
    const double magnitude = std::fabs(value);
    // A magnitude below 1e-9 gets no hemisphere letter, so the zero line reads 0°, not 0°N or 0°S.
    static_cast<void>(std::snprintf(text, sizeof text, "%.10g\u00b0%s", magnitude,
                                    magnitude < 1e-9 ? "" : value > 0 ? positive : negative));
    return text;
}

std::string lonLabel(double lon) {
    // Labels read on -180..180 whatever convention the frame uses: 190 becomes 170°W, -190 becomes
    // 170°E, and 180 stays 180°E.
    double moved = std::fmod(lon, 360.0);
    if (moved > 180.0) moved -= 360.0;
    if (moved <= -180.0) moved += 360.0;
    return degrees(moved, "E", "W");
}

void drawGraticule(SvgDocument& svg, const Frame& frame) {
    svg.openGroup(attribute("id", "graticule") + attribute("stroke", "#9a9a9a") + attribute("stroke-width", "0.6"));
    const double latStep = graticuleStep(frame.north - frame.south);
    const double lonStep = graticuleStep(frame.east - frame.west);
    const std::string label = attribute("stroke", "none") + attribute("fill", "#303030") + attribute("font-size", "11");
    const auto firstLine = static_cast<std::int64_t>(std::ceil(frame.south / latStep));
    // Lines sit at whole multiples of the step, starting from the first one at or north of the
    // frame's south edge. The 1e-9 slack keeps a line that falls on the north edge even when
    // rounding puts it just past.
    for (std::int64_t line = firstLine; static_cast<double>(line) * latStep <= frame.north + 1e-9; ++line) {
        const double lat = static_cast<double>(line) * latStep;
        svg.line(frame.x(frame.west), frame.y(lat), frame.x(frame.east), frame.y(lat), "");
        svg.text(LEFT - 4, frame.y(lat) + 4, degrees(lat, "N", "S"), label + attribute("text-anchor", "end"));
    }
    const auto firstMeridian = static_cast<std::int64_t>(std::ceil(frame.west / lonStep));
    for (std::int64_t line = firstMeridian; static_cast<double>(line) * lonStep <= frame.east + 1e-9; ++line) {
        const double lon = static_cast<double>(line) * lonStep;
        svg.line(frame.x(lon), frame.y(frame.north), frame.x(lon), frame.y(frame.south), "");
        svg.text(frame.x(lon), frame.y(frame.south) + 15, lonLabel(lon), label + attribute("text-anchor", "middle"));
    }
    svg.rect(LEFT, TOP, frame.width, frame.height, attribute("fill", "none") + attribute("stroke", "#303030"));
    svg.closeGroup();
}

// Outlines show each grid's covered area, not its extent. Each is labelled with its 1-based
// priority and name, and the white stroke painted under the text keeps the label readable over the
// shading.
void drawCoverage(SvgDocument& svg, const Frame& frame, const Inspection& inspection) {
    svg.openGroup(attribute("id", "coverage") + attribute("fill", "none") + attribute("stroke-width", "1.5"));
    for (std::size_t k = 0; k < inspection.grids.size(); ++k) {
        const InspectedGrid& grid = inspection.grids[k];
        if (!grid.grid) continue;
        const GridExtent& covered = grid.report.covered;
        const std::string colour = gridColour(k);
        const double left = frame.x(covered.westLon);
        const double top = frame.y(covered.northLat);
        svg.rect(left, top, frame.x(covered.eastLon) - left, frame.y(covered.southLat) - top,
                 attribute("class", "covered") + attribute("stroke", colour));
        svg.text(left + 4, top + 14, std::to_string(k + 1) + " " + gridName(grid.report),
                 attribute("fill", colour) + attribute("stroke", "#ffffff") + attribute("stroke-width", "3") +
                     attribute("paint-order", "stroke") + attribute("font-weight", "bold"));
    }
    svg.closeGroup();
}

// The point's longitude moved by whole turns into the frame where it can be.
double lonInFrame(const Frame& frame, double lon) {
    // An infinite longitude would never leave the first loop, so infinities and NaN are returned
    // unchanged. For a frame of 170..200, -175 becomes 185. A longitude of 100 stays 100 because
    // 100 - 360 would fall west of the frame, and drawPoints then skips it.
    if (!std::isfinite(lon)) return lon;
    while (lon < frame.west) lon += 360.0;
    while (lon > frame.east && lon - 360.0 >= frame.west) lon -= 360.0;
    return lon;
}

// An x of half-width `r` centred on (x, y).
std::string crossPath(double x, double y, double r) {
    // Builds two strokes, from corner to opposite corner of the 2r square.
    std::string data;
    for (const double dy : {-r, r}) {
        data += 'M';
        data += svgNumber(x - r);
        data += ' ';
        data += svgNumber(y + dy);
        data += 'L';
        data += svgNumber(x + r);
        data += ' ';
        data += svgNumber(y - dy);
    }
    return data;
}

void drawPoints(SvgDocument& svg, const Frame& frame, const std::vector<MapPoint>& points) {
    svg.openGroup(attribute("id", "points"));
    for (const MapPoint& point : points) {
        const double lon = lonInFrame(frame, point.lon);
        // Positions still outside the frame after the move are skipped, as is any with a NaN
        // coordinate, since every comparison with NaN fails.
        if (!(point.lat >= frame.south && point.lat <= frame.north && lon >= frame.west && lon <= frame.east)) continue;
        const double x = frame.x(lon);
        const double y = frame.y(point.lat);
        // A position counts as served only with both a value and a grid index. Its circle takes
        // that grid's colour, the same one its outline and legend entry use.
        if (point.hasValue && point.grid >= 0) {
            svg.circle(x, y, 3.5, attribute("class", "point") + attribute("fill", gridColour(static_cast<std::size_t>(point.grid))) +
                                      attribute("stroke", "#ffffff") + attribute("stroke-width", "1"));
        } else {
            svg.path(crossPath(x, y, 4.0), attribute("class", "no-value") + attribute("stroke", NO_VALUE_COLOUR) + attribute("stroke-width", "2.5"));
        }
    }
    svg.closeGroup();
}

std::string scaleLabel(double value) {
    char text[32];
    static_cast<void>(std::snprintf(text, sizeof text, "%.4g", value));
    return text;
}

void drawLegend(SvgDocument& svg, const Frame& frame, const Scale& scale, const Inspection& inspection, bool withPoints) {
    const double x = LEFT + frame.width + 30.0;
    double y = TOP;
    svg.openGroup(attribute("id", "legend"));
    svg.text(x, y + 4, "node value (m)", attribute("font-weight", "bold"));
    y += 16;
    const double barHeight = 200.0;
    // The bar is 32 swatches of 6.25 pixels each, with level 0 at the bottom. Each swatch is half
    // a pixel taller than its step, so no gap shows between them.
    const double step = barHeight / LEVELS;
    for (int level = 0; level < LEVELS; ++level) {
        svg.rect(x, y + (LEVELS - 1 - level) * step, 18, step + 0.5, attribute("fill", levelColour(level)));
    }
    // ticks is at least 1, because niceScale leaves low below high by whole ticks. Over six ticks
    // only every second is labelled: -40..50 by 10 has nine, labelled -40, -20, 0, 20 and 40.
    const int ticks = static_cast<int>(std::lround((scale.high - scale.low) / scale.tick));
    const int every = ticks > 6 ? 2 : 1;
    for (int k = 0; k <= ticks; k += every) {
        const double value = scale.low + scale.tick * k;
        const double at = y + barHeight - barHeight * k / ticks;
        svg.line(x + 18, at, x + 23, at, attribute("stroke", "#303030"));
        svg.text(x + 26, at + 4, scaleLabel(value), "");
    }
    y += barHeight + 14;
    svg.rect(x, y, 18, 12, attribute("fill", NO_DATA_COLOUR));
    svg.text(x + 26, y + 10, "NaN or beyond \u00b199.999", "");
    y += 30;
    svg.text(x, y, "covered areas", attribute("font-weight", "bold"));
    // Only loaded grids are listed, each under its priority number and colour, matching the
    // outlines on the map.
    for (std::size_t k = 0; k < inspection.grids.size(); ++k) {
        if (!inspection.grids[k].grid) continue;
        y += 16;
        svg.rect(x, y - 9, 18, 10, attribute("fill", "none") + attribute("stroke", gridColour(k)) + attribute("stroke-width", "1.5"));
        svg.text(x + 26, y, std::to_string(k + 1) + " " + gridName(inspection.grids[k].report), "");
    }
    if (withPoints) {
        y += 26;
        svg.text(x, y, "positions", attribute("font-weight", "bold"));
        y += 16;
        svg.circle(x + 9, y - 4, 3.5, attribute("fill", "#808080") + attribute("stroke", "#ffffff"));
        svg.text(x + 26, y, "served (grid's colour)", "");
        y += 16;
        svg.path(crossPath(x + 9, y - 4, 4.0), attribute("stroke", NO_VALUE_COLOUR) + attribute("stroke-width", "2.5"));
        svg.text(x + 26, y, "no value", "");
    }
    svg.closeGroup();
}

}  // namespace

std::string gridMapSvg(const Inspection& inspection, const std::string& source, const std::vector<MapPoint>& points) {
    const bool anyLoaded = std::any_of(inspection.grids.begin(), inspection.grids.end(),
                                       [](const InspectedGrid& grid) { return grid.grid.has_value(); });
    // Refuses a set with no loaded grid before frameAround, whose bounds would otherwise stay
    // infinite.
    if (!anyLoaded) throw std::runtime_error("no loaded grid to map");
    const Frame frame = frameAround(inspection);
    const Scale scale = scaleOf(frame, inspection);
    const double width = LEFT + frame.width + LEGEND_WIDTH;
    // The document is as wide as the frame plus its left margin and the legend column. It is as
    // tall as the frame with its margins, but never less than MIN_HEIGHT.
    const double height = std::max(MIN_HEIGHT, TOP + frame.height + BOTTOM);
    const std::string title = "grids of " + source;
    SvgDocument svg(width, height, title);
    svg.text(LEFT, 22, title, attribute("font-size", "15") + attribute("font-weight", "bold"));
    svg.openGroup(attribute("id", "shading"));
    // The last in priority first, so that each grid is drawn over those it wins against.
    for (std::size_t k = inspection.grids.size(); k-- > 0;) {
        const InspectedGrid& grid = inspection.grids[k];
        if (grid.grid) shadeGrid(svg, frame, scale, *grid.grid, gridName(grid.report));
    }
    svg.closeGroup();
    // Drawn after the shading, so the graticule lines, outlines, positions and legend all lie on
    // top of it.
    drawGraticule(svg, frame);
    drawCoverage(svg, frame, inspection);
    if (!points.empty()) drawPoints(svg, frame, points);
    drawLegend(svg, frame, scale, inspection, !points.empty());
    return svg.finish();
}

}  // namespace geoidbatch
