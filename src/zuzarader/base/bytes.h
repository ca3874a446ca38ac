// Views of raw bytes, and numbers read from and written to them at any alignment.
#pragma once

#include <algorithm>
#include <array>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>
#include <string_view>

namespace zelkor {

// The functions below copy the host's own bytes as little-endian and swap them for big-endian, so
// both would be wrong on another host.
static_assert(std::endian::native == std::endian::little, "the shared-memory layouts are little-endian");

using Bytes = std::span<const uint8_t>;
using MutableBytes = std::span<uint8_t>;

inline Bytes asBytes(std::string_view text) { return {reinterpret_cast<const uint8_t*>(text.data()), text.size()}; }
inline std::string_view asText(Bytes bytes) { return {reinterpret_cast<const char*>(bytes.data()), bytes.size()}; }

/// The smallest multiple of `alignment`, a power of two, that is not below `size`.
template <class Size>
constexpr Size alignUp(Size size, std::type_identity_t<Size> alignment) {
    // With an alignment of 4, 5 becomes 8, while 0 and 8 stay. A size within `alignment - 1` of
    // the type's maximum wraps to 0.
    return (size + alignment - 1) & ~(alignment - 1);
}

// The bit casts let floats and doubles be swapped as well as integers. A type of another size,
// such as a single byte, comes back unchanged.
template <class T>
constexpr T swapBytes(T value) {
    if constexpr (sizeof(T) == 2)
        return std::bit_cast<T>(__builtin_bswap16(std::bit_cast<uint16_t>(value)));
    else if constexpr (sizeof(T) == 4)
        return std::bit_cast<T>(__builtin_bswap32(std::bit_cast<uint32_t>(value)));
    else if constexpr (sizeof(T) == 8)
        return std::bit_cast<T>(__builtin_bswap64(std::bit_cast<uint64_t>(value)));
    else
        return value;
}

// The copy is what permits any alignment. No bounds are known here: the caller makes sure that
// `sizeof(T)` bytes are there.
template <class T>
T loadLittle(const void* from) {
    T value;
    std::memcpy(&value, from, sizeof value);
    return value;
}

template <class T>
void storeLittle(void* to, T value) {
    std::memcpy(to, &value, sizeof value);
}

template <class T>
T loadBig(const void* from) {
    return swapBytes(loadLittle<T>(from));
}

template <class T>
void storeBig(void* to, T value) {
    storeLittle(to, swapBytes(value));
}

} // namespace zelkor
