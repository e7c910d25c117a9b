#pragma once
// What a query gives for one position: a height and what happened.

#include <cstdint>

#include "geoidbatch/export.h"

namespace geoidbatch {

/// How a position got its value, or why it has none.
enum class Status : std::uint8_t {
    spline6,     ///< bicubic natural-spline fit over 6x6 nodes
    spline4,     ///< the same over 4x4 nodes, near a grid's edge
    quadratic3,  ///< biquadratic fit over 3x3 nodes, in the strip a hundredth of a cell wide
                 ///< along the grid's northern and eastern limit of coverage
    outside,     ///< no grid covers the position
    dataLimit,   ///< the 3x3 fit met a node beyond +-99.999 or not a number
    nanNode,     ///< the spline fit gave no number: its window held a NaN node (or an
                 ///< infinite one, whose terms cancel)
    beyondPole,  ///< the latitude lies beyond +-90 degrees, where there is no place to give a
                 ///< value for, whatever a grid's rows hold (see isBeyondPole)
};

/// How far past a pole a latitude may lie and still be the pole, in degrees (about 0.1 mm
/// on the ground): radians name a pole only to their rounding, and pi/2 written with 12
/// decimals, times RADIANS_TO_DEGREES, lies 2.3e-12 degrees past it.
inline constexpr double POLE_ROUNDING = 1e-9;

/// Whether a latitude in degrees lies beyond a pole, by more than POLE_ROUNDING: a query
/// gives such a position no value, with Status::beyondPole. A NaN latitude is not beyond
/// a pole: it is outside.
constexpr bool isBeyondPole(double latDegrees) {
    return latDegrees > 90.0 + POLE_ROUNDING || latDegrees < -90.0 - POLE_ROUNDING;
}

/// Whether a position with this status has a value.
constexpr bool hasValue(Status status) { return status <= Status::quadratic3; }

/// The status's name as the command line and the Python module show it: "spline6",
/// "spline4", "quadratic3", "outside", "data-limit", "nan-node", "beyond-pole".
GEOIDBATCH_API const char* statusName(Status status);

/// The height at one position. `value` is in the unit of the grid's nodes (metres for a
/// geoid model), and a quiet NaN when the status has no value. `grid` is the index of the
/// serving grid in its set (GridSet::grids()), or -1 when none served it.
struct Height {
    double value = 0;
    Status status = Status::outside;
    std::int32_t grid = -1;
    /// Served by a later grid because the first that covers the position gave no value
    /// (only with QueryOptions::fallThrough).
    bool fellThrough = false;
};

}  // namespace geoidbatch
