// The built-in tables of one sine cycle, shared by all Worlds. They are filled before `main` and never change.
#pragma once

#include "engine/unit_interface_table.h"

#include <array>

namespace zelkor::engine {

struct SineTables {
    SineTables();

    alignas(64) std::array<float, kSineSize + 1> sine;
    /// 1 / sine, but `kCosecantPole` within eight steps of a zero.
    std::array<float, kSineSize + 1> cosecant;
    /// The sine as a wavetable: for each step from a to b, the pair (2a - b, b - a).
    alignas(64) std::array<float, 2 * kSineSize> sineWavetable;
};

extern const SineTables kSineTables;

} // namespace zelkor::engine
