// The buffers of one peer's channel on their way from Link's thread, which pushes, to the one thread that reads.
// Neither waits or allocates. A buffer that finds the queue full is dropped and counted.
#pragma once

#include "clock/link/link_audio_network.h"

#include <atomic>

namespace zuzarader_link {

class ReceivedAudio {
public:
    static constexpr size_t kCapacity = 2048;
    static constexpr size_t kMaxFrames = 512; ///< Longer buffers are cut.

    struct Buffer {
        zelkor::LinkAudioBufferInfo info;
        std::array<int16_t, 2 * kMaxFrames> stereo;
    };

    /// Any thread may read them.
    struct Counters {
        std::atomic<uint32_t> sampleRate = 0;
        std::atomic<uint32_t> channels = 0;
        std::atomic<uint64_t> received = 0;
        std::atomic<uint64_t> lost = 0;
        std::atomic<uint64_t> duplicates = 0;
        std::atomic<uint64_t> queueFullDrops = 0;
    };

    void push(const zelkor::LinkAudioBufferInfo& info, std::span<const int16_t> samples);

    const Counters& counters() const { return mCounters; }

    /// Brings what has been pushed into view. Between two calls the reader sees a queue that only shrinks.
    void takeIn() { mSize = mPushed.load() - mPopped.load(std::memory_order_relaxed); }

    size_t size() const { return mSize; }
    const zelkor::LinkAudioBufferInfo& info(size_t index) const { return buffer(index).info; }
    void pop();

    /// Fills `stereo` from frame `first` on, counted from the front of the queue. Before it and after it is silence.
    void read(int64_t first, std::span<float> stereo) const;

private:
    const Buffer& buffer(size_t index) const {
        return mBuffers[(mPopped.load(std::memory_order_relaxed) + index) % kCapacity];
    }

    void count(const zelkor::LinkAudioBufferInfo& info);

    std::vector<Buffer> mBuffers = std::vector<Buffer>(kCapacity);
    std::atomic<uint64_t> mPushed = 0;
    std::atomic<uint64_t> mPopped = 0;
    size_t mSize = 0;        // The reader's.
    uint64_t mLastCount = 0; // The writer's.
    Counters mCounters;
};

} // namespace zuzarader_link
