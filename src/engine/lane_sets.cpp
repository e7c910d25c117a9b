/*
 * Picks the instruction set the bulk path runs in. It names each set, says whether this build and
 * processor run it, and settles once per process on the set GEOIDBATCH_LANES names or else the
 * widest that runs.
 */
#include "engine/lane_sets.h"

#include <cstdlib>
#include <cstring>

#include "io/platform.h"

namespace geoidbatch {

namespace {

// LANE_SETS runs from narrowest to widest, so the last set that runs wins; scalar always runs, so
// it is the fallback.
LaneSet widestLaneSet() {
    LaneSet widest = LaneSet::scalar;
    for (const LaneSet set : LANE_SETS) {
        if (runsLaneSet(set)) widest = set;
    }
    return widest;
}

}  // namespace

const char* laneSetName(LaneSet set) {
    switch (set) {
    case LaneSet::scalar: return "scalar";
    case LaneSet::sse2: return "sse2";
    case LaneSet::avx2: return "avx2";
    case LaneSet::avx512: return "avx512";
    }
    return "unknown";
}

bool runsLaneSet(LaneSet set) {
    switch (set) {
    case LaneSet::scalar:
    case LaneSet::sse2: return true;
    // A wide set needs WIDE_VECTORS_ON_STACK as well as the processor's support.
    case LaneSet::avx2: return WIDE_VECTORS_ON_STACK && processorRunsAvx2();
    case LaneSet::avx512: return WIDE_VECTORS_ON_STACK && processorRunsAvx512();
    }
    return false;
}

LaneSet chosenLaneSet() {
    // Initialised on the first call only. An unset, unknown or unrunnable name falls back to the
    // widest set.
    static const LaneSet chosen = [] {
        const char* named = std::getenv("GEOIDBATCH_LANES");
        for (const LaneSet set : LANE_SETS) {
            if (named != nullptr && std::strcmp(named, laneSetName(set)) == 0 && runsLaneSet(set)) return set;
        }
        return widestLaneSet();
    }();
    return chosen;
}

}  // namespace geoidbatch
