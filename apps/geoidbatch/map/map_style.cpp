#include "map/map_style.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>

#include "engine/grid_access.h"

namespace geoidbatch {

namespace {

// One colour per grid; none of them near the warning colour, the no-value red or the
// no-data magenta (no pink, no red), so that a position served is never read as a fault.
const char* const GRID_COLOURS[] = {"#1f3fd0", "#f07800", "#0c8a2a", "#7b2fb5", "#8a4b1c",
                                    "#0099a8", "#8f8f00", "#404040", "#00c8ff"};

// Ticks of 1, 2 or 5 times a power of ten, four to ten of them, over [low, high].
ColourScale niceScale(double low, double high) {
    ColourScale scale;
    if (!(low < high)) {
        low = std::floor(low);
        high = low + 1.0;
    }
    double tick = std::pow(10.0, std::floor(std::log10(high - low)));
    for (const double factor : {0.1, 0.2, 0.5, 1.0}) {
        if ((high - low) / (tick * factor) <= 10.0) {
            tick *= factor;
            break;
        }
    }
    scale.tick = tick;
    scale.low = std::floor(low / tick) * tick;
    scale.high = std::ceil(high / tick) * tick;
    return scale;
}

}  // namespace

std::string gridColour(std::size_t index) {
    return GRID_COLOURS[index % (sizeof GRID_COLOURS / sizeof GRID_COLOURS[0])];
}

int ColourScale::level(double value) const {
    const double t = (value - low) / (high - low) * SCALE_LEVELS;
    if (!(t >= 0)) return 0;
    return t >= SCALE_LEVELS ? SCALE_LEVELS - 1 : static_cast<int>(t);
}

std::string levelColour(int level) {
    // viridis: dark violet through teal to yellow.
    static const double STOPS[][3] = {{68, 1, 84}, {59, 82, 139}, {33, 145, 140}, {94, 201, 98}, {253, 231, 37}};
    const double t = (level + 0.5) / SCALE_LEVELS * 4.0;
    const int k = std::min(3, static_cast<int>(t));
    const double f = t - k;
    const auto channel = [&](int c) { return static_cast<int>(STOPS[k][c] + f * (STOPS[k + 1][c] - STOPS[k][c])); };
    char text[8];
    static_cast<void>(std::snprintf(text, sizeof text, "#%02x%02x%02x", channel(0), channel(1), channel(2)));
    return text;
}

ColourScale colourScale(const Shading& shading) {
    double low = std::numeric_limits<double>::infinity();
    double high = -low;
    bool beyondLow = false;
    bool beyondHigh = false;
    for (const GridSamples& samples : shading.grids) {
        for (const float value : samples.values) {
            if (std::isnan(value)) continue;
            if (std::fabs(value) <= SCALE_REACH || isUsableNode(value)) {
                low = std::min<double>(low, value);
                high = std::max<double>(high, value);
            } else {
                (value < 0 ? beyondLow : beyondHigh) = true;
            }
        }
    }
    if (!(low <= high)) low = high = 0.0;
    ColourScale scale = niceScale(low, high);
    scale.clampedLow = beyondLow;
    scale.clampedHigh = beyondHigh;
    return scale;
}

}  // namespace geoidbatch
