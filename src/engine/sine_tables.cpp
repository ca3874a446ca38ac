/*
 * Computes the sine, cosecant and wavetable arrays once, in a constructor that runs during static
 * initialization.
 */
#include "engine/sine_tables.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace zelkor::engine {

SineTables::SineTables() {
    constexpr int kHalfCycle = kSineSize / 2;
    for (int i = 0; i <= kSineSize; ++i) {
        sine[i] = static_cast<float>(std::sin(2 * std::numbers::pi * i / kSineSize));
        // Distance to the nearest zero crossing: step 4090 gives min(4090, 6) = 6, so its cosecant
        // is the pole.
        const int stepsFromZero = std::min(i % kHalfCycle, kHalfCycle - i % kHalfCycle);
        cosecant[i] = stepsFromZero <= 8 ? kCosecantPole : 1 / sine[i];
    }
    for (int i = 0; i < kSineSize; ++i) {
        sineWavetable[2 * i] = 2 * sine[i] - sine[i + 1];
        sineWavetable[2 * i + 1] = sine[i + 1] - sine[i];
    }
}

const SineTables kSineTables;

} // namespace zelkor::engine
