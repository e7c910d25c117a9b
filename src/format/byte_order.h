#pragma once
// Fixed-width values stored in a given byte order, whatever the machine's own.

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <type_traits>

#include "format/intrinsics.h"

namespace geoidbatch {

/// The 4- or 8-byte value stored at `bytes` in `order`.
template <typename T>
T loadInOrder(const unsigned char* bytes, std::endian order) {
    static_assert(sizeof(T) == 4 || sizeof(T) == 8);
    using Bits = std::conditional_t<sizeof(T) == 4, std::uint32_t, std::uint64_t>;
    Bits bits;
    std::memcpy(&bits, bytes, sizeof bits);
    if (order != std::endian::native) bits = byteSwapped(bits);
    return std::bit_cast<T>(bits);
}

/// Stores the 4- or 8-byte `value` at `bytes` in `order`.
template <typename T>
void storeInOrder(T value, unsigned char* bytes, std::endian order) {
    static_assert(sizeof(T) == 4 || sizeof(T) == 8);
    using Bits = std::conditional_t<sizeof(T) == 4, std::uint32_t, std::uint64_t>;
    const auto bits = std::bit_cast<Bits>(value);
    for (std::size_t k = 0; k < sizeof bits; ++k) {
        const std::size_t shift = order == std::endian::little ? k : sizeof bits - 1 - k;
        bytes[k] = static_cast<unsigned char>(bits >> (8 * shift));
    }
}

}  // namespace geoidbatch
