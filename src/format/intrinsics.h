#pragma once
// The few places where a compiler's intrinsic is worth having, each behind one small
// function with a portable path beside it: byte swaps, the full 64 x 64 -> 128-bit
// product, a cache prefetch and the processor's vector instruction sets. Every other unit calls these and names no builtin, no
// 128-bit type and no vector extension.
//
// Nothing here throws or allocates; every function gives the same result on either path.

#include <cstdint>

namespace geoidbatch {

// The portable paths, named so that a test can hold them against the intrinsics.

inline std::uint32_t byteSwappedPortably(std::uint32_t value) {
    return ((value & 0xFFu) << 24) | ((value & 0xFF00u) << 8) | ((value >> 8) & 0xFF00u) | (value >> 24);
}

inline std::uint64_t byteSwappedPortably(std::uint64_t value) {
    return (std::uint64_t{byteSwappedPortably(static_cast<std::uint32_t>(value))} << 32) |
           byteSwappedPortably(static_cast<std::uint32_t>(value >> 32));
}

/// `value` with its four bytes in reverse order.
inline std::uint32_t byteSwapped(std::uint32_t value) {
#if defined(__GNUC__) || defined(__clang__)
    return __builtin_bswap32(value);
#else
    return byteSwappedPortably(value);
#endif
}

/// `value` with its eight bytes in reverse order.
inline std::uint64_t byteSwapped(std::uint64_t value) {
#if defined(__GNUC__) || defined(__clang__)
    return __builtin_bswap64(value);
#else
    return byteSwappedPortably(value);
#endif
}

/// An unsigned 128-bit value as two halves.
struct Unsigned128 {
    std::uint64_t high = 0;
    std::uint64_t low = 0;
};

// A product: swapping the factors changes nothing.
// NOLINTNEXTLINE(bugprone-easily-swappable-parameters)
inline Unsigned128 fullProductPortably(std::uint64_t a, std::uint64_t b) {
    // Four 32 x 32-bit products, their middle terms carried into the high half.
    const std::uint64_t aLow = a & 0xFFFFFFFFu;
    const std::uint64_t aHigh = a >> 32;
    const std::uint64_t bLow = b & 0xFFFFFFFFu;
    const std::uint64_t bHigh = b >> 32;
    const std::uint64_t lowLow = aLow * bLow;
    const std::uint64_t highLow = aHigh * bLow;
    const std::uint64_t lowHigh = aLow * bHigh;
    const std::uint64_t highHigh = aHigh * bHigh;
    const std::uint64_t middle = (lowLow >> 32) + (highLow & 0xFFFFFFFFu) + (lowHigh & 0xFFFFFFFFu);
    return Unsigned128{highHigh + (highLow >> 32) + (lowHigh >> 32) + (middle >> 32),
                       (middle << 32) | (lowLow & 0xFFFFFFFFu)};
}

/// The exact product of two 64-bit values.
inline Unsigned128 fullProduct(std::uint64_t a, std::uint64_t b) {
#if defined(__SIZEOF_INT128__)
    __extension__ using Wide = unsigned __int128;
    const Wide product = static_cast<Wide>(a) * b;
    return Unsigned128{static_cast<std::uint64_t>(product >> 64), static_cast<std::uint64_t>(product)};
#else
    return fullProductPortably(a, b);
#endif
}

/// Hints that the bytes at `address` will be read soon. Reads nothing and never faults;
/// where the compiler has no such hint it does nothing.
inline void prefetchForReading(const void* address) {
#if defined(__GNUC__) || defined(__clang__)
    __builtin_prefetch(address);
    // To the optimiser a prefetch has no effect: an inline function that only prefetches
    // would count as one without effects, and a call to it be dropped whole. An empty
    // volatile statement that takes the address keeps both.
    __asm__ volatile("" : : "r"(address));
#else
    static_cast<void>(address);
#endif
}

/// Defined where functions may be compiled for x86 instruction sets beyond the build's
/// own (GCC's and clang's target attribute), so that one binary carries a path for each.
#if (defined(__GNUC__) || defined(__clang__)) && (defined(__x86_64__) || defined(__i386__))
#define GEOIDBATCH_X86_TARGETS 1
#endif

/// Whether the processor, and the system's saving of its registers, run AVX2; false
/// where the build carries no path for it.
inline bool processorRunsAvx2() {
#ifdef GEOIDBATCH_X86_TARGETS
    // Initialised here too: a caller may run before the runtime's own constructors.
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx2") != 0;
#else
    return false;
#endif
}

/// Whether the processor and the system run AVX-512's foundation; false where the build
/// carries no path for it.
inline bool processorRunsAvx512() {
#ifdef GEOIDBATCH_X86_TARGETS
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx512f") != 0;
#else
    return false;
#endif
}

}  // namespace geoidbatch
