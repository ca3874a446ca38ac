// Frames that wait between a device's callback and the engine's block. Only `reshape` allocates.
//
// A queue holds no lock and no atomic: it belongs to one device stream. `reshape` is called while the stream is being
// built or prepared, before its callbacks run; `push`, `pop` and `restart` on the device's callback thread alone. A
// full queue makes room by dropping its oldest frames, so nobody ever waits for it.
#pragma once

#include <algorithm>
#include <cstdint>
#include <span>
#include <vector>

namespace zelkor {

/// Silences frames `from` to `to` of each channel that is not null.
inline void silenceFrames(std::span<float* const> channels, uint32_t from, uint32_t to) {
    for (float* channel : channels) {
        if (channel)
            std::fill(channel + from, channel + to, 0.f);
    }
}

class FrameQueue {
public:
    /// Empties the queue.
    void reshape(size_t channels, uint32_t capacity) {
        mSamples.assign(std::max(mSamples.size(), channels * capacity), 0.f);
        mChannels = channels;
        mCapacity = capacity;
        mFrames = 0;
    }

    size_t allocatedSamples() const { return mSamples.size(); }
    uint32_t capacity() const { return mCapacity; }

    /// Leaves only `silentFrames` of silence.
    void restart(uint32_t silentFrames = 0) {
        mFrames = 0;
        push({}, 0, silentFrames);
    }

    /// Appends frames `from` to `to`; a channel that is null or missing is silent. What does not fit pushes the oldest
    /// frames out.
    void push(std::span<const float* const> channels, uint32_t from, uint32_t to) {
        const uint32_t frames = std::min(to - from, mCapacity);
        if (frames > mCapacity - mFrames)
            drop(frames - (mCapacity - mFrames));
        for (size_t channel = 0; channel < mChannels; ++channel) {
            if (channel < channels.size() && channels[channel])
                std::copy_n(channels[channel] + to - frames, frames, lane(channel) + mFrames);
            else
                std::fill_n(lane(channel) + mFrames, frames, 0.f);
        }
        mFrames += frames;
    }

    /// Moves up to `wanted` frames to the start of `channels`, which are no more than the queue's. Returns how many.
    uint32_t pop(std::span<float* const> channels, uint32_t wanted) {
        const uint32_t frames = std::min(wanted, mFrames);
        if (frames == 0)
            return 0;
        for (size_t channel = 0; channel < channels.size(); ++channel) {
            if (channels[channel])
                std::copy_n(lane(channel), frames, channels[channel]);
        }
        drop(frames);
        return frames;
    }

private:
    float* lane(size_t channel) { return mSamples.data() + channel * mCapacity; }

    void drop(uint32_t frames) {
        for (size_t channel = 0; channel < mChannels; ++channel)
            std::shift_left(lane(channel), lane(channel) + mFrames, frames);
        mFrames -= frames;
    }

    std::vector<float> mSamples;
    size_t mChannels = 0;
    uint32_t mCapacity = 0;
    uint32_t mFrames = 0;
};

} // namespace zelkor
