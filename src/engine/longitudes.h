#pragma once
// Longitudes: the one place that knows how they are turned. The batch run moves a
// negative longitude up by one turn, once, and compares the result with the grids as it
// is; the library also matches a longitude with a grid written on another convention by
// whole turns; and a whole number of turns is taken off exactly, so that a huge longitude
// stands for the very meridian it names.
//
// Angles are degrees, longitudes east-positive. Nothing here throws or allocates.

#include "geoidbatch/grid_set.h"

namespace geoidbatch {

/// One turn, in degrees.
inline constexpr double FULL_TURN = 360.0;

/// An angle in radians in degrees, by the batch run's factor RADIANS_TO_DEGREES: one
/// multiplication, rounded once.
inline double degreesFromRadians(double radians) { return radians * RADIANS_TO_DEGREES; }

/// The batch run's longitude rule: a negative longitude moved up by one turn, once.
/// Nothing else is reduced: a longitude still negative after that (below -360), one of
/// 360 or more, NaN and the infinities stay as they are.
inline double movedUpOnce(double lon) { return lon < 0.0 ? lon + FULL_TURN : lon; }

/// A turn of longitudes: from `west`, included, to one turn east of it, excluded.
struct TurnFrom {
    double west = 0;
};

/// A turn of longitudes: to `east`, included, from one turn west of it, excluded.
struct TurnTo {
    double east = 0;
};

/// The longitude of the same meridian as `lon` within `turn`: `lon` less its whole turns,
/// taken off exactly however large `lon` is, then moved by whole turns and rounded once.
/// NaN when `lon` is not finite.
double turnedInto(const TurnFrom& turn, double lon);
double turnedInto(const TurnTo& turn, double lon);

/// A band of longitudes from `west` eastward to `east`.
struct LongitudeSpan {
    double west = 0;
    double east = 0;
};

/// Where longitudes from `west` eastward to `east` (as a person gives them: on either
/// convention, and across 0 with east < west) are best written for the batch run, which
/// compares longitudes on 0..360: moved by whole turns to lay as much of them as can be
/// on 0..360, the least move where two do alike; a span of a turn or more as 0..360
/// itself. A span across 0 keeps its part west of 0 there, where only the library's
/// whole turns reach it.
LongitudeSpan placedForTheBatchRun(double west, double east);

}  // namespace geoidbatch
