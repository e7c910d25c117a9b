#include "engine/longitudes.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace geoidbatch {

double turnedInto(const TurnFrom& turn, double lon) {
    if (!std::isfinite(lon)) return std::numeric_limits<double>::quiet_NaN();
    const double west = turn.west;
    // fmod is exact: what is left is lon less a whole number of turns, below one turn in
    // size, so the turns added next are few and the sum is rounded once. Adding turns to
    // a huge lon directly would round it to a meridian degrees away.
    const double withinTurn = std::fmod(lon, FULL_TURN);
    double turned = withinTurn + std::ceil((west - withinTurn) / FULL_TURN) * FULL_TURN;
    if (turned < west) turned = turned + FULL_TURN;
    return turned;
}

double turnedInto(const TurnTo& turn, double lon) { return -turnedInto(TurnFrom{-turn.east}, -lon); }

LongitudeSpan placedForTheBatchRun(double west, double east) {
    const double span = east < west ? east + FULL_TURN - west : east - west;
    if (span >= FULL_TURN) return LongitudeSpan{0.0, FULL_TURN};
    // Of the two placements that start within a turn west of 360, the one with more on
    // 0..360 (or, with nothing on it, the nearer to it).
    const double eastward = turnedInto(TurnFrom{0.0}, west);
    const double westward = eastward - FULL_TURN;
    const auto onTurn = [span](double from) { return std::min(from + span, FULL_TURN) - std::max(from, 0.0); };
    const double better = onTurn(westward) - onTurn(eastward);
    const bool westwardIsBetter =
        better > 0 || (better == 0 && std::fabs(westward - west) < std::fabs(eastward - west));
    const double placed = westwardIsBetter ? westward : eastward;
    return LongitudeSpan{placed, placed + span};
}

}  // namespace geoidbatch
