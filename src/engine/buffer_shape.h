// The one place that derives a buffer's sizes, for the World's buffers and for a synth's own.
#pragma once

#include "engine/snd_buf.h"

#include <bit>

namespace zelkor::engine {

/// `frames` and `channels` are positive, and their product fits.
inline void SndBuf_SetFrames(SndBuf& buffer, float* data, int32_t frames, int32_t channels, double sampleRate) {
    buffer.data = data;
    buffer.channels = channels;
    buffer.frames = frames;
    buffer.samples = frames * channels;
    buffer.mask = static_cast<int32_t>(std::bit_floor(static_cast<uint32_t>(buffer.samples))) - 1;
    buffer.mask1 = buffer.mask - 1;
    buffer.sampleRate = sampleRate;
    buffer.sampleDur = 1 / sampleRate;
}

} // namespace zelkor::engine
