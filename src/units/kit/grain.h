// What every granulator gives a grain: a window, and a place between two neighbouring outputs.
#pragma once

#include "units/kit/numeric.h"

#include <utility>

namespace zelkor::units {

/// A Hann window as the square of a recursive sine. It starts one step in, so its first level is not 0.
class GrainWindow {
public:
    GrainWindow() = default;
    /// `length` is in samples.
    explicit GrainWindow(double length) : mB1(2 * std::cos(kPi / length)), mY1(std::sin(kPi / length)) {}

    /// The level for this sample.
    float next() {
        const double sine = mY1;
        mY1 = mB1 * sine - std::exchange(mY2, sine);
        return static_cast<float>(sine * sine);
    }

private:
    double mB1 = 0;
    double mY1 = 0;
    double mY2 = 0;
};

struct GrainPan {
    uint32_t first = 0; ///< The two outputs; they are the same one when there is no other.
    uint32_t second = 0;
    float firstGain = 1;
    float secondGain = 0;
};

/// Equal-power panning. Two outputs lie at -1 and 1; more lie on a circle of length 2, with 0 between the first two.
inline GrainPan grainPan(float pan, uint32_t outputs) {
    if (outputs < 2)
        return {};
    uint32_t first = 0;
    float between = clampBetween(pan * 0.5f + 0.5f, 0, 1);
    if (outputs > 2) {
        const float place = wrapToRange(pan * 0.5f, 0, 1) * static_cast<float>(outputs) + 0.5f;
        first = saturate<uint32_t>(place) % outputs;
        between = place - std::floor(place);
    }
    const float angle = between * static_cast<float>(kPi / 2);
    return {first, (first + 1) % outputs, std::cos(angle), std::sin(angle)};
}

} // namespace zelkor::units
