#pragma once

#include "engine/host_bridge.h"
#include "engine/world_functions.h"
#include "support/engine_rig.h"

#include <gmock/gmock.h>

namespace zelkor::test {

using testing::Each;
using testing::ElementsAre;
using testing::HasSubstr;
using testing::IsEmpty;

/// At this rate a number of samples is an exact time.
inline constexpr double kExactRate = 32768;
inline constexpr float kTick = 1 / kExactRate;

/// Its pool is full of NaN, which shows wherever a unit reads memory that it has not written.
struct DirtyRig : EngineRig {
    explicit DirtyRig(int blockSize = 64) : EngineRig({.blockSize = blockSize, .sampleRate = kExactRate}) {
        constexpr size_t kCount = 1 << 16;
        auto* memory = static_cast<float*>(engine::World_Alloc(world(), kCount * sizeof(float)));
        std::fill_n(memory, kCount, NAN);
        engine::World_Free(world(), memory);
    }
};

/// 1, 2, 3 and so on. Linear and cubic interpolation follow a straight line, so a value tells where it was read.
inline Samples counting(int count) {
    return tabulate(count, [](int i) { return i + 1; });
}

inline Samples jagged(int count) {
    return tabulate(count, [](int i) { return std::sin(1.0 + i * (i % 97)); });
}

/// A Catmull-Rom spline through `y(i)`, by its basis functions.
template <class Points>
double spline(double position, Points y) {
    const int i = static_cast<int>(std::floor(position));
    const double x = position - i;
    return (x * ((2 - x) * x - 1) * y(i - 1) + (x * x * (3 * x - 5) + 2) * y(i) + x * ((4 - 3 * x) * x + 1) * y(i + 1) +
            x * x * (x - 1) * y(i + 2)) /
           2;
}

} // namespace zelkor::test
