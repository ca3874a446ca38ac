// Reading a buffer between its frames. No position, however wild, reads outside a buffer that has data.
#pragma once

#include "units/kit/define.h"
#include "units/kit/numeric.h"

namespace zelkor::units {

enum class Interpolation { none, linear, cubic };

/// One position in a buffer, from which any channel can be read. Neighbours past either end wrap round when `loop` is
/// set, and repeat the end frame when it is not.
template <Interpolation kInterpolation>
class FrameReader {
public:
    FrameReader(const SndBuf& buffer, double position, bool loop) {
        const int64_t frame = toInt(position);
        mFraction = static_cast<float>(position - static_cast<double>(frame));
        const int64_t first = frame - kBefore;
        const bool inside = first >= 0 && first + kTaps <= buffer.frames;
        for (int tap = 0; tap < kTaps; ++tap) {
            int64_t index = first + tap;
            if (!inside) [[unlikely]]
                index = loop ? wrapIndex(index, buffer.frames) : std::clamp<int64_t>(index, 0, buffer.frames - 1);
            mFrames[tap] = buffer.data + index * buffer.channels;
        }
    }

    float operator[](int channel) const {
        const auto y = [&](int tap) { return mFrames[tap][channel]; };
        if constexpr (kInterpolation == Interpolation::cubic)
            return cubicInterp(mFraction, y(0), y(1), y(2), y(3));
        else if constexpr (kInterpolation == Interpolation::linear)
            return linearInterp(mFraction, y(0), y(1));
        else
            return y(0);
    }

private:
    static constexpr int kTaps = kInterpolation == Interpolation::cubic    ? 4
                                 : kInterpolation == Interpolation::linear ? 2
                                                                           : 1;
    static constexpr int kBefore = kInterpolation == Interpolation::cubic ? 1 : 0;

    const float* mFrames[kTaps];
    float mFraction;
};

/// Keeps a play position within [0, end]: round and round when looping, else at the end it ran into, which sets the
/// unit's done flag.
inline double loopPhase(Unit& unit, double phase, double end, bool loop) {
    if (loop)
        return wrapToLength(phase, end);
    if (phase >= end || phase < 0) {
        unit.mDone = true;
        return phase >= end ? end : 0;
    }
    return phase;
}

} // namespace zelkor::units
