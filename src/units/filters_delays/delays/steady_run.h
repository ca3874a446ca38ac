// Cubic playback at a steady rate, well away from the ends of a buffer. This is what a sampler's voice does nearly all
// the time, so it is done in vectors. The bits are those of a `FrameReader` at a phase that is stepped sample by
// sample. The kernel for wide vectors places four frames at a time and interpolates eight samples at once; in the plain
// kernel, those vectors of 32 bytes would be taken apart one element at a time, so it goes one frame and four samples
// at a time.
#pragma once

#include "units/kit/inputs.h"
#include "units/kit/lanes.h"
#include "units/kit/numeric.h"

#include <bit>
#include <cstring>

namespace zelkor::units {

template <bool kWide>
class SteadyRun {
public:
    static constexpr int kMaxLength = 64;

    /// Whether `length` samples from `phase` on keep all their taps inside the buffer, with a frame to spare.
    static bool fits(const SndBuf& buffer, double phase, double rate, int length) {
        return isInside(buffer, phase) && isInside(buffer, phase + rate * length);
    }

    /// Moves `phase` past a run that fits.
    SteadyRun(const SndBuf& buffer, double& phase, double rate, int length) : mBuffer(buffer), mLength(length) {
        // Sums of multiples of the smallest step that a double has beyond the last frame are exact, and so need not
        // be made one after another.
        const double beyond = std::bit_ceil(static_cast<uint32_t>(buffer.frames));
        const auto isOnGrid = [=](double x) { return (x + beyond) - beyond == x; };
        if (isOnGrid(phase) && isOnGrid(std::abs(rate))) [[likely]] {
            int i = 0;
            if constexpr (kWide) {
                // Every position and every step on the grid is exact, so a running sum of four steps gives the same.
                Doubles positions = phase + rate * Doubles{0, 1, 2, 3};
                for (; i + kGroup <= length; i += kGroup, positions += rate * kGroup)
                    placeGroup(i, positions);
            }
            for (; i < length; ++i)
                place(i, phase + rate * i);
            phase += rate * length;
        } else {
            for (int i = 0; i < length; ++i, phase += rate)
                place(i, phase);
        }
    }

    /// A run at positions found one after another, each inside the buffer as `fits` has it.
    SteadyRun(const SndBuf& buffer, const double* positions, int length) : mBuffer(buffer), mLength(length) {
        int i = 0;
        if constexpr (kWide) {
            for (; i + kGroup <= length; i += kGroup) {
                Doubles group;
                std::memcpy(&group, positions + i, sizeof group);
                placeGroup(i, group);
            }
        }
        for (; i < length; ++i)
            place(i, positions[i]);
    }

    /// Whether a position lies inside the buffer with a frame to spare.
    static bool isInside(const SndBuf& buffer, double position) {
        return position >= 2 && position < buffer.frames - 3;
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
    using Doubles [[gnu::vector_size(32)]] = double;
    using Frames [[gnu::vector_size(16)]] = int32_t;
    using EightFloats [[gnu::vector_size(32)]] = float;
    static constexpr int kGroup = 4;

    static Floats load(const float* from) {
        Floats values;
        std::memcpy(&values, from, sizeof values);
        return values;
    }

    void place(int i, double position) {
        mFrames[i] = static_cast<int32_t>(position);
        mFractions[i] = static_cast<float>(position - mFrames[i]);
    }

    /// `place` for four positions in a row, each of which lies inside the buffer.
    [[gnu::always_inline]] void placeGroup(int i, Doubles positions) {
        const auto frames = __builtin_convertvector(positions, Frames);
        const auto fractions = __builtin_convertvector(positions - __builtin_convertvector(frames, Doubles), Floats);
        std::memcpy(mFrames + i, &frames, sizeof frames);
        std::memcpy(mFractions + i, &fractions, sizeof fractions);
    }

    /// The taps of sample i, and in the upper half those of sample i + 4.
    template <class TapsAt>
    [[gnu::always_inline]] EightFloats taps(TapsAt tapsAt, int i) const {
        return __builtin_shufflevector(tapsAt(mFrames[i]), tapsAt(mFrames[i + 4]), 0, 1, 2, 3, 4, 5, 6, 7);
    }

    /// `tapsAt(frame)` gives the four taps of one sample. Those of eight samples are transposed into one vector a tap,
    /// the first four samples in the lower half of each and the other four in the upper half.
    template <class TapsAt>
    void interpolate(float* out, TapsAt tapsAt) const {
        int i = 0;
        if constexpr (kWide)
            i = interpolateEights(out, tapsAt);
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

    /// `interpolate` for whole eights of samples, with the same operations on the same taps; returns how many it did.
    template <class TapsAt>
    [[gnu::always_inline]] int interpolateEights(float* out, TapsAt tapsAt) const {
        int i = 0;
        for (; i + 8 <= mLength; i += 8) {
            const EightFloats a = taps(tapsAt, i), b = taps(tapsAt, i + 1), c = taps(tapsAt, i + 2),
                              d = taps(tapsAt, i + 3);
            const EightFloats ab01 = __builtin_shufflevector(a, b, 0, 8, 1, 9, 4, 12, 5, 13);
            const EightFloats cd01 = __builtin_shufflevector(c, d, 0, 8, 1, 9, 4, 12, 5, 13);
            const EightFloats ab23 = __builtin_shufflevector(a, b, 2, 10, 3, 11, 6, 14, 7, 15);
            const EightFloats cd23 = __builtin_shufflevector(c, d, 2, 10, 3, 11, 6, 14, 7, 15);
            EightFloats fractions;
            std::memcpy(&fractions, mFractions + i, sizeof fractions);
            const EightFloats values =
                cubicInterp(fractions, __builtin_shufflevector(ab01, cd01, 0, 1, 8, 9, 4, 5, 12, 13),
                            __builtin_shufflevector(ab01, cd01, 2, 3, 10, 11, 6, 7, 14, 15),
                            __builtin_shufflevector(ab23, cd23, 0, 1, 8, 9, 4, 5, 12, 13),
                            __builtin_shufflevector(ab23, cd23, 2, 3, 10, 11, 6, 7, 14, 15));
            std::memcpy(out + i, &values, sizeof values);
        }
        return i;
    }

    const SndBuf& mBuffer;
    int mLength;
    int32_t mFrames[kMaxLength];
    float mFractions[kMaxLength];
};

} // namespace zelkor::units
