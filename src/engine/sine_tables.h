// The built-in tables of one sine cycle, shared by all Worlds. They are filled before `main` and never change.
#pragma once

#include <array>

namespace zelkor::engine {

inline constexpr int kSineSize = 8192;

struct SineTables {
    SineTables();

    alignas(64) std::array<float, kSineSize + 1> sine;
    /// 1 / sine, but `kCosecantPole` within eight steps of a zero.
    std::array<float, kSineSize + 1> cosecant;
    /// The sine as a wavetable: for each step from a to b, the pair (2a - b, b - a).
    alignas(64) std::array<float, 2 * kSineSize> sineWavetable;
};

inline constexpr float kCosecantPole = 1e20f;

extern const SineTables kSineTables;

} // namespace zelkor::engine
