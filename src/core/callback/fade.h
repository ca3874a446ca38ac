// Takes the output to silence before a restart and back after it, along half a cosine.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <numbers>
#include <span>

namespace zelkor {

class Fade {
public:
    /// Sets the length to 20 ms. A device's start has no fade-in.
    void prepare(uint32_t sampleRate) { mIn = mLength = std::max(1u, (sampleRate + 25) / 50); }

    void beginFadeIn() { mIn = mOut = 0; }

    /// True when a fade-out has reached silence.
    bool apply(std::span<float* const> channels, uint32_t frames, bool fadingOut) {
        if (mIn >= mLength && !fadingOut)
            return false;
        for (uint32_t i = 0; i < frames; ++i) {
            const float gain = (0.5f - swing(mIn + i)) * (fadingOut ? 0.5f + swing(mOut + i) : 1.f);
            for (float* channel : channels) {
                if (channel)
                    channel[i] *= gain;
            }
        }
        mIn = std::min(mIn + frames, mLength);
        if (fadingOut)
            mOut = std::min(mOut + frames, mLength);
        return fadingOut && mOut == mLength;
    }

private:
    /// From 0.5 at the start to -0.5 at the end and after it.
    float swing(uint32_t position) const {
        if (position >= mLength)
            return -0.5f;
        return 0.5f * std::cos(std::numbers::pi_v<float> * static_cast<float>(position) / static_cast<float>(mLength));
    }

    uint32_t mLength = 0;
    uint32_t mIn = 0;
    uint32_t mOut = 0;
};

} // namespace zelkor
