// The running median of the last few values.
#pragma once

#include <algorithm>
#include <cstdint>
#include <numeric>

namespace zelkor::units {

struct MedianWindow {
    static constexpr int32_t kMaxLength = 32;

    /// Makes the window `count` values long, as far as that is possible, with every one of them `value`.
    void fill(int32_t count, float value) {
        length = std::clamp(count, 1, kMaxLength);
        std::fill_n(values, length, value);
        std::iota(ages, ages + length, 0);
    }

    float values[kMaxLength]; ///< In ascending order.
    int32_t ages[kMaxLength]; ///< For each value, how many have come after it.
    int32_t length;
};

/// Puts `x` in the place of the oldest value and returns the median; of two middle values, the upper one.
inline float medianInsert(MedianWindow& window, float x) {
    auto& [values, ages, length] = window;
    const int32_t last = length - 1;
    int32_t slot = 0;
    for (int32_t i = 0; i <= last; ++i) {
        if (ages[i]++ == last)
            slot = i;
    }
    const auto moveTo = [&](int32_t neighbour) {
        window.values[slot] = window.values[neighbour];
        window.ages[slot] = window.ages[neighbour];
        slot = neighbour;
    };
    while (slot > 0 && x < values[slot - 1])
        moveTo(slot - 1);
    while (slot < last && x > values[slot + 1])
        moveTo(slot + 1);
    values[slot] = x;
    ages[slot] = 0;
    return values[length / 2];
}

} // namespace zelkor::units
