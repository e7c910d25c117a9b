#pragma once
// The instruction sets the bulk path runs positions in, side by side, and the one this
// process uses. Code written on the vectors of lane_vectors.h is compiled once for each
// set, as wide as one of its registers; every lane performs the scalar path's operations
// in its order, so each gives the same double. The scalar path stays as the reference the
// lanes are tested against.

#include <cstddef>
#include <cstdint>
#include <type_traits>

#include "format/intrinsics.h"

namespace geoidbatch {

enum class LaneSet : std::uint8_t {
    scalar,  ///< one position at a time
    sse2,    ///< the build's own 16-byte vectors: SSE2 on x86-64, NEON on 64-bit ARM
    avx2,    ///< 32-byte vectors, where the processor has them
    avx512,  ///< 64-byte vectors (AVX-512F), where the processor has them
};

inline constexpr LaneSet LANE_SETS[] = {LaneSet::scalar, LaneSet::sse2, LaneSet::avx2, LaneSet::avx512};

/// The name of `set`, as GEOIDBATCH_LANES takes it: "scalar", "sse2", "avx2", "avx512".
const char* laneSetName(LaneSet set);

/// Whether this build on this processor and system runs `set`.
bool runsLaneSet(LaneSet set);

/// The set the bulk path uses, decided once per process: the one the environment variable
/// GEOIDBATCH_LANES names if it runs here, else the widest that runs.
LaneSet chosenLaneSet();

/// The doubles one register of each set holds: the width of its lanes.
template <std::size_t WIDTH>
using LaneWidth = std::integral_constant<std::size_t, WIDTH>;

namespace detail {
// `work` inlined into a function compiled for one set, given the set's width: a lambda
// marked always_inline is compiled as part of that function, for that set's registers.
template <typename Work>
[[gnu::noinline]] void inBuildSet(const Work& work) {
    work(LaneWidth<2>{});
}
#ifdef GEOIDBATCH_X86_TARGETS
template <typename Work>
[[gnu::target("avx2"), gnu::noinline]] void inAvx2(const Work& work) {
    work(LaneWidth<4>{});
}
template <typename Work>
[[gnu::target("avx512f"), gnu::noinline]] void inAvx512(const Work& work) {
    work(LaneWidth<8>{});
}
#endif
}  // namespace detail

/// Runs `scalar` for LaneSet::scalar, and otherwise `inLanes(width)` compiled for `set`,
/// which must run here (runsLaneSet); `width`, a LaneWidth, is the number of doubles in
/// one of its registers. `inLanes` is a generic lambda marked always_inline.
template <typename Scalar, typename InLanes>
void runInLaneSet(LaneSet set, const Scalar& scalar, const InLanes& inLanes) {
    switch (set) {
    case LaneSet::scalar: scalar(); return;
    case LaneSet::sse2: detail::inBuildSet(inLanes); return;
#ifdef GEOIDBATCH_X86_TARGETS
    case LaneSet::avx2: detail::inAvx2(inLanes); return;
    case LaneSet::avx512: detail::inAvx512(inLanes); return;
#else
    case LaneSet::avx2:
    case LaneSet::avx512: break;
#endif
    }
    scalar();
}

}  // namespace geoidbatch
