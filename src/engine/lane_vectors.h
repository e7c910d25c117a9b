#pragma once
// Vectors of WIDTH doubles, floats and 32-bit integers, for code that runs positions side
// by side: the compiler's vector extension, lowered to the registers of the instruction
// set a function is compiled for. Arithmetic on them is IEEE arithmetic lane by lane, each
// lane rounded as a scalar is, and no fused multiply-add is formed: -ffp-contract=off
// holds for vectors too. Each instruction set takes the width that fills one of its
// registers with doubles (lane_sets.h): a wider vector is held in several registers, and
// the splines' working values then no longer fit in them.
//
// Functions take these types by reference and give them back through references: a
// vector wider than the build's own is passed and returned differently from one
// instruction set to another. Conversions are __builtin_convertvector, which converts each
// lane as a scalar conversion does: float to double exactly, double to float rounded to
// nearest, double to integer truncated.

#include <cstddef>
#include <cstdint>

namespace geoidbatch {

/// The vector types of WIDTH lanes. Spelled out for each width: a vector_size that depends
/// on a template parameter is not kept by every compiler.
template <std::size_t WIDTH>
struct Lanes;

template <>
struct Lanes<2> {
    using Doubles = double __attribute__((vector_size(16)));
    using Floats = float __attribute__((vector_size(8)));
    using Int32s = std::int32_t __attribute__((vector_size(8)));
};

template <>
struct Lanes<4> {
    using Doubles = double __attribute__((vector_size(32)));
    using Floats = float __attribute__((vector_size(16)));
    using Int32s = std::int32_t __attribute__((vector_size(16)));
};

template <>
struct Lanes<8> {
    using Doubles = double __attribute__((vector_size(64)));
    using Floats = float __attribute__((vector_size(32)));
    using Int32s = std::int32_t __attribute__((vector_size(32)));
};

/// The widest vector of any instruction set, in doubles.
inline constexpr std::size_t MAX_LANES = 8;

/// Every lane of `into` set to `value`.
template <typename Vector>
[[gnu::always_inline]] inline void splat(Vector& into, double value) {
    for (std::size_t p = 0; p < sizeof(Vector) / sizeof(double); ++p) into[p] = value;
}

/// Whether any lane of a mask (what comparing vectors gives) holds.
template <typename Mask>
[[gnu::always_inline]] inline bool anyLane(const Mask& mask) {
    bool any = false;
    for (std::size_t p = 0; p < sizeof(Mask) / sizeof(mask[0]); ++p) any |= mask[p] != 0;
    return any;
}

/// Each lane's `past ? then : into`, into `into`: for vectors, whose comparisons give a
/// mask of all bits set in each lane where they hold, and for a double and a bool alike.
template <typename Value, typename Mask>
[[gnu::always_inline]] inline void choose(Value& into, const Mask& past, const Value& then) {
    into = past ? then : into;
}

}  // namespace geoidbatch
