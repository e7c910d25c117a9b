#include "map/map_frame.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <numbers>

namespace geoidbatch {

namespace {

// A margin of this share of the larger span on every side of a regional map.
constexpr double MARGIN = 0.06;
// Grids that together span this many degrees of longitude, margins included, are drawn
// on a world map: a frame any wider would only repeat them.
constexpr double WORLD_SPAN = 360.0;
// The longest side of a frame is at most this many times its shortest: a sliver of a
// grid gets a wider margin on its short side, never a distorted aspect.
constexpr double MAX_ELONGATION = 4.0;
constexpr double KILOMETRES_PER_DEGREE = 111.32;

double radians(double degrees) { return degrees * std::numbers::pi / 180.0; }

struct Span {
    double low = std::numeric_limits<double>::infinity();
    double high = -std::numeric_limits<double>::infinity();
    void take(const Span& other) {
        low = std::min(low, other.low);
        high = std::max(high, other.high);
    }
    bool empty() const { return !(low <= high); }
};

// The loaded grids' extents, each grid's longitudes moved by whole turns next to those of
// the first in priority.
void extentOf(const Inspection& inspection, Span& lat, Span& lon) {
    std::optional<double> reference;
    for (const InspectedGrid& grid : inspection.grids) {
        if (!grid.grid) continue;
        const GridExtent& extent = grid.report.extent;
        const double width = std::min(extent.eastLon - extent.westLon, WORLD_SPAN);
        double west = extent.westLon;
        if (!std::isfinite(west) || !std::isfinite(width)) continue;
        if (reference)
            west = lonFrom(*reference - 180.0 - width / 2.0, west);
        else
            reference = west + width / 2.0;
        lon.take({.low = west, .high = west + width});
        lat.take({.low = std::max(-90.0, extent.southLat), .high = std::min(90.0, extent.northLat)});
    }
}

// Widens the shorter side of the frame (in kilometres) until its aspect is at most
// MAX_ELONGATION.
void limitElongation(MapFrame& frame) {
    const double across = (frame.east - frame.west) * std::cos(radians(frame.standardParallel));
    const double along = frame.north - frame.south;
    if (along * MAX_ELONGATION < across) {
        const double grow = (across / MAX_ELONGATION - along) / 2.0;
        frame.south = std::max(-90.0, frame.south - grow);
        frame.north = std::min(90.0, frame.north + grow);
    } else if (across * MAX_ELONGATION < along && !frame.world) {
        const double grow = std::min(WORLD_SPAN - (frame.east - frame.west),
                                     (along / MAX_ELONGATION - across) / std::cos(radians(frame.standardParallel)));
        frame.west -= grow / 2.0;
        frame.east += grow / 2.0;
    }
}

void fitPixels(MapFrame& frame, const MapArea& area) {
    const double across = (frame.east - frame.west) * std::cos(radians(frame.standardParallel));
    const double along = frame.north - frame.south;
    frame.width = area.maxWidth;
    frame.height = area.maxWidth * along / across;
    if (frame.height > area.maxHeight) {
        frame.height = area.maxHeight;
        frame.width = area.maxHeight * across / along;
    }
}

}  // namespace

double lonFrom(double from, double lon) {
    if (!std::isfinite(from)) return std::numeric_limits<double>::quiet_NaN();
    return turnedInto(TurnFrom{from}, lon);
}

double MapFrame::placed(double lon) const { return lonFrom(west, lon); }

double MapFrame::kilometresPerPixel() const {
    return (east - west) * KILOMETRES_PER_DEGREE * std::cos(radians(standardParallel)) / width;
}

MapFrame mapFrame(const Inspection& inspection, std::optional<double> center, const MapArea& area) {
    Span lat;
    Span lon;
    extentOf(inspection, lat, lon);
    MapFrame frame;
    frame.left = area.left;
    frame.top = area.top;
    const double middle = center ? lonFrom(-180.0, *center) : 0.0;
    const double margin = MARGIN * std::max(lon.high - lon.low, lat.high - lat.low);
    if (lon.empty() || lon.high - lon.low + 2.0 * margin >= WORLD_SPAN) {
        frame.world = true;
        frame.west = middle - 180.0;
        frame.east = middle + 180.0;
        frame.south = -90.0;
        frame.north = 90.0;
    } else {
        // A grid of one row or one column still gets a frame of some size.
        const double pad = std::max(margin, 1e-3);
        frame.west = lonFrom(middle - 180.0, (lon.low + lon.high) / 2.0) - (lon.high - lon.low) / 2.0 - pad;
        frame.east = frame.west + (lon.high - lon.low) + 2.0 * pad;
        frame.south = std::max(-90.0, lat.low - pad);
        frame.north = std::min(90.0, lat.high + pad);
        frame.standardParallel = std::clamp((frame.south + frame.north) / 2.0, -80.0, 80.0);
    }
    limitElongation(frame);
    fitPixels(frame, area);
    return frame;
}

}  // namespace geoidbatch
