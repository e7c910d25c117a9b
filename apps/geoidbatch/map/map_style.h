#pragma once
// What a map's parts share: its layout in pixels, its colours, and the colour scale of
// the node values.

#include <cstddef>
#include <string>

#include "map/map_shading.h"

namespace geoidbatch {

inline constexpr double MAP_LEFT = 64.0;
inline constexpr double MAP_TOP = 44.0;
inline constexpr double MAP_MAX_WIDTH = 900.0;
inline constexpr double MAP_MAX_HEIGHT = 600.0;
inline constexpr double MAP_BOTTOM = 64.0;
inline constexpr double LEGEND_WIDTH = 300.0;
/// Room kept around the frame so that a position on its edge is drawn whole.
inline constexpr double POINT_ROOM = 8.0;

inline constexpr const char* NO_DATA_COLOUR = "#ff2bd6";
inline constexpr const char* NO_VALUE_COLOUR = "#e00000";
inline constexpr const char* EDGE_FIT_COLOUR = "#ff5a00";

/// The colour of the outlines, and of the positions it served, of the grid at `index`.
std::string gridColour(std::size_t index);

inline constexpr int SCALE_LEVELS = 32;

/// Node values to colours: a perceptually even ramp over [low, high] in SCALE_LEVELS
/// steps; values beyond it take the colour of its end (`clampedLow`, `clampedHigh` say
/// whether any shown value did).
struct ColourScale {
    double low = 0;
    double high = 1;
    double tick = 0.25;
    bool clampedLow = false;
    bool clampedHigh = false;

    /// The level of a value that is a number (infinities included).
    int level(double value) const;
};

/// The colour of a level of the scale.
std::string levelColour(int level);

/// The scale of the values the shading shows: every usable node, widened to the nodes
/// beyond DATA_LIMIT within SCALE_REACH; those further out are clamped.
ColourScale colourScale(const Shading& shading);

/// Values further than this from zero are drawn clamped: no geoid, and hardly any
/// height model, reaches it, and a garbage value must not flatten the scale.
inline constexpr double SCALE_REACH = 1000.0;

}  // namespace geoidbatch
