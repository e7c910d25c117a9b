#pragma once
// Vectors of PACK doubles, floats and 32-bit integers, for code that runs positions side
// by side: the compiler's vector extension, lowered to the registers of the instruction
// set a function is compiled for (one AVX-512 register, two AVX2 ones, four SSE2 or NEON
// ones). Arithmetic on them is IEEE arithmetic lane by lane, each lane rounded as a
// scalar is, and no fused multiply-add is formed: -ffp-contract=off holds for vectors too.
//
// Functions take these types by reference and give them back through references: a
// vector wider than the build's own is passed and returned differently from one
// instruction set to another. Conversions are __builtin_convertvector, which converts each
// lane as a scalar conversion does: float to double exactly, double to float rounded to
// nearest, double to integer truncated.

#include <cstddef>
#include <cstdint>

namespace geoidbatch {

/// Positions that run side by side: as many as one AVX-512 register holds doubles.
inline constexpr std::size_t PACK = 8;

using Doubles = double __attribute__((vector_size(sizeof(double) * PACK)));
using Floats = float __attribute__((vector_size(sizeof(float) * PACK)));
using Int32s = std::int32_t __attribute__((vector_size(sizeof(std::int32_t) * PACK)));
/// What comparing Doubles gives: all bits set in a lane where the comparison holds.
using DoubleMasks = decltype(Doubles{} < Doubles{});

/// Every lane of `into` set to `value`.
[[gnu::always_inline]] inline void splat(Doubles& into, double value) {
    for (std::size_t p = 0; p < PACK; ++p) into[p] = value;
}

/// Each lane's `past ? then : into`, into `into`. Vectors are never returned: a vector
/// wider than the build's own is returned differently from one instruction set to another.
[[gnu::always_inline]] inline void choose(Doubles& into, const DoubleMasks& past, const Doubles& then) {
    into = past ? then : into;
}

}  // namespace geoidbatch
