/*
 * Draws numbers that are mostly small, with a share of extremes and awkward values, and hands byte
 * changes to the callback given at construction. All draws advance one generator, so equal seeds
 * and an equal order of calls give equal values.
 */
#include "support/mutator.h"

#include <cmath>

namespace zelkor::fuzz {

int32_t Mutator::integer() {
    switch (below(10)) {
    case 0: return pick({-1, -1, -2, INT32_MIN, INT32_MIN + 1, INT32_MAX, INT32_MAX - 1});
    // A power of two or a neighbour of it, such as 1023, 1024 or 1025.
    case 1: return (1 << below(31)) + pick({-1, 0, 0, 1});
    case 2: return static_cast<int32_t>(below(130));
    default: return static_cast<int32_t>(below(8));
    }
}

float Mutator::real() {
    switch (below(8)) {
    case 0: return pick<float>({NAN, INFINITY, -INFINITY, 3e38f, -3e38f, 1e-42f, 1e-20f, -1e-20f, -0.0f, 0x1p31f});
    case 1: return std::ldexp(pick({1.0f, 1.0f, 1.7f, -1.0f, -1.3f}), static_cast<int>(below(64)) - 28);
    case 2: return pick({0.001f, 0.01f, 0.1f, 0.5f, 0.99f, -0.5f, 440.0f, 12000.0f, 24000.0f, 48000.0f});
    default: return static_cast<float>(integer());
    }
}

uint64_t Mutator::timeTag() {
    constexpr uint64_t kMillisecond = (uint64_t{1} << 32) / 1000;
    if (oneIn(3))
        return pick<uint64_t>({0, 1, 1, 2, INT64_MAX, uint64_t{1} << 63, UINT64_MAX});
    // Within 20 milliseconds after the start, where the first blocks can reach it.
    return (kStartSeconds << 32) + below(20 * kMillisecond);
}

void Mutator::changeBytes(Input& bytes) {
    constexpr size_t kRoomToGrow = 64;
    const size_t size = bytes.size();
    // The callback must not be null. It may grow the bytes by 64 at most.
    bytes.resize(size + kRoomToGrow);
    bytes.resize(mChangeBytes(bytes.data(), size, bytes.size()));
}

} // namespace zelkor::fuzz
