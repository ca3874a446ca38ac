// Chance, and the values that tend to find faults.
#pragma once

#include "zuzarader/base/bytes.h"

#include <random>
#include <vector>

namespace zelkor::fuzz {

using Input = std::vector<uint8_t>;

/// When the first block of every target starts, in NTP seconds.
inline constexpr uint64_t kStartSeconds = 1000;

class Mutator {
public:
    /// Changes `size` bytes in place and returns their new number.
    using ChangeBytes = size_t (*)(uint8_t* data, size_t size, size_t room);

    /// Without `changeBytes` it can make values, but not change bytes.
    explicit Mutator(uint32_t seed, ChangeBytes changeBytes = nullptr) : mRandom(seed), mChangeBytes(changeBytes) {}

    /// 0 when `count` is.
    size_t below(size_t count) { return count == 0 ? 0 : mRandom() % count; }
    bool oneIn(size_t count) { return below(count) == 0; }

    template <class List>
    auto& among(List&& list) {
        return list[below(std::size(list))];
    }
    template <class T>
    T pick(std::initializer_list<T> choices) {
        return choices.begin()[below(choices.size())];
    }

    // Mostly small and plausible, sometimes at an edge.
    int32_t integer();
    float real();
    uint64_t timeTag();

    /// The fuzzer's own changes, which know no structure but have seen what the code compares.
    void changeBytes(Input& bytes);

private:
    std::minstd_rand mRandom;
    ChangeBytes mChangeBytes;
};

} // namespace zelkor::fuzz
