// Cubic playback at a steady rate, well away from the ends of a buffer. This is what a sampler's voice does nearly all
// the time, so it is done in vectors. The bits are those of a `FrameReader` at a phase that is stepped sample by
// sample.
#pragma once

#include "units/kit/inputs.h"
#include "units/kit/numeric.h"

#include <bit>
#include <cstring>

namespace zelkor::units {

class SteadyRun {
public:
    static constexpr int kMaxLength = 64;

    /// Whether `length` samples from `phase` on keep all their taps inside the buffer, with a frame to spare.
    static bool fits(const SndBuf& buffer, double phase, double rate, int length) {
        const auto isInside = [&](double position) { return position >= 2 && position < buffer.frames - 3; };
        return isInside(phase) && isInside(phase + rate * length);
    }

    /// Moves `phase` past a run that fits.
    SteadyRun(const SndBuf& buffer, double& phase, double rate, int length) : mBuffer(buffer), mLength(length) {
        // Sums of multiples of the smallest step that a double has beyond the last frame are exact, and so need not
        // be made one after another.
        const double beyond = std::bit_ceil(static_cast<uint32_t>(buffer.frames));
        const auto isOnGrid = [=](double x) { return (x + beyond) - beyond == x; };
        if (isOnGrid(phase) && isOnGrid(std::abs(rate))) [[likely]] {
            for (int i = 0; i < length; ++i)
                place(i, phase + rate * i);
            phase += rate * length;
        } else {
            for (int i = 0; i < length; ++i, phase += rate)
                place(i, phase);
        }
    }

    void read(int channel, float* out) const {
        const ptrdiff_t stride = mBuffer.channels;
        const float* samples = mBuffer.data + channel;
        if (stride == 1) {
            interpolate(out, [=](ptrdiff_t frame) { return load(samples + frame - 1); });
        } else if (stride == 2) {
            // The second load reaches into the spare frame.
            interpolate(out, [=](ptrdiff_t frame) {
                const float* at = samples + 2 * frame;
                return __builtin_shufflevector(load(at - 2), load(at + 2), 0, 2, 4, 6);
            });
        } else {
            interpolate(out, [=](ptrdiff_t frame) {
                const float* at = samples + frame * stride;
                return Floats{at[-stride], at[0], at[stride], at[2 * stride]};
            });
        }
    }

private:
    using Floats [[gnu::vector_size(16)]] = float;

    static Floats load(const float* from) {
        Floats values;
        std::memcpy(&values, from, sizeof values);
        return values;
    }

    void place(int i, double position) {
        mFrames[i] = static_cast<int32_t>(position);
        mFractions[i] = static_cast<float>(position - mFrames[i]);
    }

    /// `tapsAt(frame)` gives the four taps of one sample. Those of four samples are transposed into one vector a tap.
    template <class TapsAt>
    void interpolate(float* out, TapsAt tapsAt) const {
        int i = 0;
        for (; i + 4 <= mLength; i += 4) {
            const Floats a = tapsAt(mFrames[i]), b = tapsAt(mFrames[i + 1]);
            const Floats c = tapsAt(mFrames[i + 2]), d = tapsAt(mFrames[i + 3]);
            const Floats ab01 = __builtin_shufflevector(a, b, 0, 4, 1, 5);
            const Floats cd01 = __builtin_shufflevector(c, d, 0, 4, 1, 5);
            const Floats ab23 = __builtin_shufflevector(a, b, 2, 6, 3, 7);
            const Floats cd23 = __builtin_shufflevector(c, d, 2, 6, 3, 7);
            const Floats values = cubicInterp(load(mFractions + i), __builtin_shufflevector(ab01, cd01, 0, 1, 4, 5),
                                              __builtin_shufflevector(ab01, cd01, 2, 3, 6, 7),
                                              __builtin_shufflevector(ab23, cd23, 0, 1, 4, 5),
                                              __builtin_shufflevector(ab23, cd23, 2, 3, 6, 7));
            std::memcpy(out + i, &values, sizeof values);
        }
        for (; i < mLength; ++i) {
            const Floats taps = tapsAt(mFrames[i]);
            out[i] = cubicInterp(mFractions[i], taps[0], taps[1], taps[2], taps[3]);
        }
    }

    const SndBuf& mBuffer;
    int mLength;
    int32_t mFrames[kMaxLength];
    float mFractions[kMaxLength];
};

} // namespace zelkor::units
