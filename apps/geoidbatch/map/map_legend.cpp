/*
 * Draws the text and keys around the map. Degree labels go on the graticule, with the frame's
 * border and a scale bar below it. A key column to the right of the frame holds the colour bar,
 * the swatches, the list of grids and a summary of the positions. The key's helpers stack down
 * that column: each takes the y to start at and returns the y below what it drew, where the next
 * helper starts. mapLegendHeight estimates the column's height from fixed allowances instead of
 * drawing it.
 */
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <initializer_list>
#include <string_view>

#include "common/counted_text.h"
#include "map/map_content.h"

namespace geoidbatch {

namespace {

// Pixel height of the colour bar, shared evenly by the SCALE_LEVELS bands.
constexpr double BAR_HEIGHT = 200.0;
// Grids listed in the key before the rest are summed up in one line.
constexpr std::size_t LEGEND_GRIDS = 20;

// Writes the magnitude with up to ten significant digits and the letter for its sign: -12.5 with N
// and S gives 12.5°S. A value within 1e-9 of zero gets no letter.
std::string degrees(double value, const char* positive, const char* negative) {
    char text[32];
    const double magnitude = std::fabs(value);
    static_cast<void>(std::snprintf(text, sizeof text, "%.10g\u00b0%s", magnitude,
                                    magnitude < 1e-9 ? ""
                                    : value > 0      ? positive
                                                     : negative));
    return text;
}

std::string lonLabel(double lon) {
    return degrees(lonFrom(-180.0, lon) == 180.0 ? 180.0 : lonFrom(-180.0, lon), "E", "W");
}

// Pieces of text end to end (GCC 12 warns falsely about literal + std::string).
std::string joined(std::initializer_list<std::string_view> parts) {
    std::string out;
    for (const std::string_view part : parts) out += part;
    return out;
}

std::string number(const char* format, double value) {
    char text[32];
    static_cast<void>(std::snprintf(text, sizeof text, format, value));
    return text;
}

// Latitude labels sit right-aligned 5 px left of the frame, 4 px below their line so they centre
// on it. Longitude labels are centred 15 px below the frame. Both come from graticuleValues, as
// the lines do.
void drawGraticuleLabels(SvgDocument& svg, const MapFrame& frame) {
    svg.openGroup(attribute("id", "graticule-labels") + attribute("fill", "#303030") + attribute("font-size", "11"));
    for (const double lat : graticuleValues(frame.south, frame.north)) {
        svg.text(frame.left - 5, frame.y(lat) + 4, degrees(lat, "N", "S"), attribute("text-anchor", "end"));
    }
    for (const double lon : graticuleValues(frame.west, frame.east)) {
        svg.text(frame.x(lon), frame.top + frame.height + 15, lonLabel(lon), attribute("text-anchor", "middle"));
    }
    svg.rect(frame.left, frame.top, frame.width, frame.height,
             attribute("fill", "none") + attribute("stroke", "#303030"));
    svg.closeGroup();
}

// A bar of a round number of kilometres, at most a fifth of the frame, true along the
// standard parallel.
void drawScaleBar(SvgDocument& svg, const MapFrame& frame) {
    const double perPixel = frame.kilometresPerPixel();
    // Starts from the power of ten at or below a fifth of the frame in kilometres, then takes 5 or
    // 2 times it where that still fits. At 2 km a pixel and 800 px, a fifth is 320 km, so the
    // start is 100 km. 500 km would need 250 px, over the 160 px allowed, but 200 km needs 100 px,
    // so the bar is 200 km.
    double length = std::pow(10.0, std::floor(std::log10(perPixel * frame.width / 5.0)));
    for (const double factor : {5.0, 2.0}) {
        if (length * factor / perPixel <= frame.width / 5.0) {
            length *= factor;
            break;
        }
    }
    const double x = frame.left;
    const double y = frame.top + frame.height + 36;
    const double pixels = length / perPixel;
    svg.openGroup(attribute("id", "scale") + attribute("font-size", "11") + attribute("fill", "#303030"));
    // A bracket: a line the bar's length, turned up 4 px at each end.
    svg.path(joined({"M", svgNumber(x), " ", svgNumber(y - 4), "V", svgNumber(y), "H", svgNumber(x + pixels), "V",
                     svgNumber(y - 4)}),
             attribute("fill", "none") + attribute("stroke", "#303030") + attribute("stroke-width", "1.5"));
    svg.text(x + pixels + 6, y, number("%.10g km", length), "");
    // The central meridian is named only for a world frame.
    svg.text(x, y + 16,
             joined({"equirectangular projection, true scale along ", degrees(frame.standardParallel, "N", "S"),
                     frame.world ? ", central meridian " : "",
                     frame.world ? lonLabel((frame.west + frame.east) / 2.0) : ""}),
             "");
    svg.closeGroup();
}

// The colour bar with its ticks; arrows where values beyond the scale are clamped, and a
// mark at +-DATA_LIMIT where the scale reaches past it.
double drawColourBar(SvgDocument& svg, const ColourScale& scale, double x, double y) {
    // Stacks down from y: the heading, an optional up-pointing arrow, the bar with level 0 at the
    // bottom, and an optional down-pointing arrow. It returns the y below all of them.
    svg.text(x, y, "node value (m)", attribute("font-weight", "bold"));
    y += 14;
    // The arrow takes the top band's colour and adds 11 px above the bar.
    if (scale.clampedHigh) {
        svg.path(joined({"M", svgNumber(x), " ", svgNumber(y + 9), "L", svgNumber(x + 9), " ", svgNumber(y), "L",
                         svgNumber(x + 18), " ", svgNumber(y + 9), "Z"}),
                 attribute("class", "clamped-high") + attribute("fill", levelColour(SCALE_LEVELS - 1)));
        svg.text(x + 26, y + 9, joined({"beyond ", number("%.4g", scale.high), ", clamped"}), "");
        y += 11;
    }
    const double step = BAR_HEIGHT / SCALE_LEVELS;
    for (int level = 0; level < SCALE_LEVELS; ++level) {
        // Each band overlaps the next by half a pixel so that no seam shows.
        svg.rect(x, y + (SCALE_LEVELS - 1 - level) * step, 18, step + 0.5, attribute("fill", levelColour(level)));
    }
    // Maps a value to its height on the bar: scale.low at the bottom edge, scale.high at the top.
    const auto at = [&](double value) {
        return y + BAR_HEIGHT - BAR_HEIGHT * (value - scale.low) / (scale.high - scale.low);
    };
    // With low -40, high 40 and tick 10 there are 8 steps, which is more than 6, so only every
    // second step is marked: -40, -20, 0, 20, 40.
    const int ticks = static_cast<int>(std::lround((scale.high - scale.low) / scale.tick));
    for (int k = 0; k <= ticks; k += ticks > 6 ? 2 : 1) {
        const double value = scale.low + scale.tick * k;
        svg.line(x + 18, at(value), x + 23, at(value), attribute("stroke", "#303030"));
        svg.text(x + 26, at(value) + 4, number("%.4g", value), "");
    }
    // The dashed line is drawn only where ±DATA_LIMIT falls strictly inside the scale.
    for (const double limit : {-DATA_LIMIT, DATA_LIMIT}) {
        if (limit <= scale.low || limit >= scale.high) continue;
        svg.line(
            x - 3, at(limit), x + 21, at(limit),
            attribute("class", "data-limit") + attribute("stroke", "#000000") + attribute("stroke-dasharray", "3 2"));
        svg.text(x + 70, at(limit) + 4, number("%+.3f: the 3x3 fit's limit", limit), attribute("font-size", "10"));
    }
    y += BAR_HEIGHT + 4;
    if (scale.clampedLow) {
        svg.path(joined({"M", svgNumber(x), " ", svgNumber(y), "L", svgNumber(x + 9), " ", svgNumber(y + 9), "L",
                         svgNumber(x + 18), " ", svgNumber(y), "Z"}),
                 attribute("class", "clamped-low") + attribute("fill", levelColour(0)));
        svg.text(x + 26, y + 9, joined({"beyond ", number("%.4g", scale.low), ", clamped"}), "");
        y += 11;
    }
    return y + 14;
}

// The no-data swatch is always shown; the edge-fit swatch only when strips exist, matching the
// shading. The coastline sample names its level of detail, or says that none were loaded.
double drawSwatches(SvgDocument& svg, const MapContent& map, double x, double y) {
    svg.rect(x, y, 18, 12, attribute("fill", NO_DATA_COLOUR));
    svg.text(x + 26, y + 10, "NaN node, or one the file lacks", "");
    y += 18;
    if (!map.strips.empty()) {
        svg.rect(x, y, 18, 12, attribute("class", "edge-fit") + attribute("fill", EDGE_FIT_COLOUR));
        svg.text(x + 26, y + 10, "3x3 edge fit meets an unusable node", "");
        y += 18;
    }
    svg.path(joined({"M", svgNumber(x), " ", svgNumber(y + 6), "h18"}),
             attribute("stroke", "#1a1a1a") + attribute("stroke-width", "1"));
    svg.text(x + 26, y + 10,
             map.land.rings.empty() ? std::string("no coastlines (see the message)")
                                    : joined({"coastlines: Natural Earth ", map.landDetail}),
             "");
    return y + 30;
}

double drawGridList(SvgDocument& svg, const MapContent& map, double x, double y) {
    svg.text(x, y, "grids, first in priority first", attribute("font-weight", "bold"));
    std::size_t shown = 0;
    for (const GridSamples& samples : map.shading.grids) {
        // The post-increment compares before counting, so entries 1 to LEGEND_GRIDS are listed and
        // the next one is replaced by a count of those left: 25 grids show 20 entries and "5 more
        // grids".
        if (shown++ == LEGEND_GRIDS) {
            y += 16;
            svg.text(x, y, counted(map.shading.grids.size() - LEGEND_GRIDS, "more grid", "more grids"), "");
            break;
        }
        y += 16;
        svg.openGroup(attribute("class", "legend-grid") + attribute("data-index", std::to_string(samples.grid)));
        svg.rect(x, y - 9, 18, 10,
                 attribute("fill", "none") + attribute("stroke", gridColour(samples.grid)) +
                     attribute("stroke-width", "1.5"));
        svg.text(x + 26, y, std::to_string(samples.grid + 1) + " " + map.gridNames[samples.grid], "");
        svg.closeGroup();
    }
    return y + 26;
}

// Shows a grey sample of the served mark, since each grid has its own colour, then the cross with
// the count of positions without a value, then the drawn count against the read count. The count
// outside the frame appears only when it is above zero. The data- attributes carry the same counts
// as plain numbers.
void drawPointsLegend(SvgDocument& svg, const MapPoints& points, double x, double y) {
    svg.openGroup(attribute("id", "points-legend"));
    svg.text(x, y, "positions", attribute("font-weight", "bold"));
    y += 16;
    svg.circle(x + 9, y - 4, 3.5, attribute("fill", "#808080") + attribute("stroke", "#ffffff"));
    svg.text(x + 26, y, "served (the grid's colour)", "");
    y += 16;
    svg.path(joined({"M", svgNumber(x + 5), " ", svgNumber(y - 8), "l8 8m-8 0l8 -8"}),
             attribute("stroke", NO_VALUE_COLOUR) + attribute("stroke-width", "2.5"));
    svg.text(x + 26, y, joined({"no value: ", std::to_string(points.withoutValue())}),
             attribute("class", "no-value-count"));
    y += 16;
    const std::size_t drawn = points.drawn().size();
    svg.text(x, y, std::to_string(drawn) + " drawn of " + std::to_string(points.read()) + " read",
             attribute("class", "drawn-count") + attribute("data-drawn", std::to_string(drawn)) +
                 attribute("data-read", std::to_string(points.read())));
    if (points.outsideFrame() > 0) {
        y += 16;
        svg.text(
            x, y, std::to_string(points.outsideFrame()) + " outside the frame",
            attribute("class", "outside-count") + attribute("data-outside", std::to_string(points.outsideFrame())));
    }
    svg.closeGroup();
}

}  // namespace

// Frame labels first, then the key; each of the two can also be called alone.
void drawMapLegend(SvgDocument& svg, const MapContent& map, const MapPoints* points) {
    drawFrameLabels(svg, map);
    drawMapKey(svg, map, points);
}

void drawFrameLabels(SvgDocument& svg, const MapContent& map) {
    drawGraticuleLabels(svg, map.frame);
    drawScaleBar(svg, map.frame);
}

void drawMapKey(SvgDocument& svg, const MapContent& map, const MapPoints* points) {
    // The key column starts LEGEND_GAP to the right of the frame, level with its top.
    const double x = map.frame.left + map.frame.width + LEGEND_GAP;
    svg.openGroup(attribute("id", "legend"));
    double y = drawColourBar(svg, map.scale, x, map.frame.top + 4);
    y = drawSwatches(svg, map, x, y);
    y = drawGridList(svg, map, x, y);
    if (points != nullptr) drawPointsLegend(svg, *points, x, y);
    svg.closeGroup();
}

double mapLegendHeight(const MapContent& map, bool withPoints) {
    // Allows one 16 px line for each listed grid: at most LEGEND_GRIDS plus the summary line, as
    // drawGridList writes them. The other terms are fixed allowances for the heading, arrows, bar,
    // swatches and the positions block.
    const double grids = static_cast<double>(std::min(map.shading.grids.size(), LEGEND_GRIDS + 1));
    return map.frame.top + 4 + 14 + 22 + BAR_HEIGHT + 18 + 90 + 16 * grids + 26 + (withPoints ? 90 : 0);
}

}  // namespace geoidbatch
