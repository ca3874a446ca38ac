#pragma once

#include "units/kit/kit.h"

namespace zelkor::units {

/// Cuts a unit's output into segments of whole samples. A change of the frequency takes effect with the next segment.
class SegmentClock {
public:
    /// Writes `n` samples of `sample()`, calling `begin(length)` at the start of each segment.
    template <class Begin, class Sample>
    void run(const Unit& unit, int n, float frequency, int32_t shortest, Begin begin, Sample sample) {
        for (float* out = unit.out(); n > 0;) {
            if (mRemaining <= 0) {
                mRemaining =
                    std::max(shortest, toInt(unit.mRate->sampleRate / (frequency > kSlowest ? frequency : kSlowest)));
                begin(static_cast<float>(mRemaining));
            }
            const int run = std::min(n, mRemaining);
            out = std::generate_n(out, run, sample);
            n -= run;
            mRemaining -= run;
        }
    }

private:
    static constexpr float kSlowest = 0.001f; ///< Hz

    int32_t mRemaining = 0;
};

} // namespace zelkor::units
