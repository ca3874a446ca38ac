// Gives each block a time on Link's clock. Blocks are rendered in bursts, so the clock's readings jitter: the map
// counts frames, and only leans slowly towards the readings. For the audio thread alone.
#pragma once

#include "zuzarader/base/saturate.h"

#include <algorithm>
#include <optional>

namespace zelkor {

class HostTimeMap {
public:
    /// The host time of the frame that lies `audioMicros` into the stream, when Link's clock reads `now`.
    /// With `follow` off, only the first reading counts.
    int64_t map(double audioMicros, int64_t now, bool follow) {
        const double measured = static_cast<double>(now) - audioMicros;
        if (!mOffset) {
            mOffset = measured;
        } else if (follow) {
            const double error = measured - *mOffset;
            const double limit = kMaxSlew * std::max(audioMicros - mLastAudioMicros, 0.0);
            *mOffset += error > kDropoutMicros ? error : std::clamp(kGain * error, -limit, limit);
        }
        mLastAudioMicros = audioMicros;
        return saturate<int64_t>(audioMicros + *mOffset);
    }

    void reset() { mOffset.reset(); }

private:
    static constexpr double kDropoutMicros = 50000; ///< Further behind than this, audio was lost: jump.
    static constexpr double kGain = 0.01;
    static constexpr double kMaxSlew = 0.001;

    std::optional<double> mOffset;
    double mLastAudioMicros = 0;
};

} // namespace zelkor
