/*
 * A ring of fixed slots carries buffers from one writer to one reader, with two running totals,
 * pushed and popped, in place of wrapped indices. The writer fills a slot and then raises
 * `mPushed`; the reader takes in that total, reads the slots as one continuous stretch of frames,
 * and raises `mPopped` to give them back.
 */
#include "clock/link_audio/received_audio.h"

#include <algorithm>
#include <utility>

namespace zuzarader_link {

void ReceivedAudio::push(const zelkor::LinkAudioBufferInfo& info, std::span<const int16_t> samples) {
    count(info);
    const uint64_t pushed = mPushed.load(std::memory_order_relaxed);
    // The difference of the totals is the fill: 2050 pushed and 2 popped is full, and slot 2050 %
    // 2048 = 2 is still the reader's. The acquire pairs with the release in `pop`, so a slot is
    // reused after its last read.
    if (pushed - mPopped.load(std::memory_order_acquire) == kCapacity) {
        ++mCounters.queueFullDrops;
        return;
    }

    Buffer& slot = mBuffers[pushed % kCapacity];
    // Guards the division below against 0 channels. Mono goes to both sides; beyond two channels,
    // the first two are kept.
    const size_t stride = std::max<size_t>(info.channels, 1);
    const size_t right = stride > 1 ? 1 : 0;
    slot.info = info;
    slot.info.frames = std::min({info.frames, samples.size() / stride, kMaxFrames});
    for (size_t frame = 0; frame < slot.info.frames; ++frame) {
        slot.stereo[2 * frame] = samples[frame * stride];
        slot.stereo[2 * frame + 1] = samples[frame * stride + right];
    }
    // Sequentially consistent: the reader says that it waits and then looks here, the writer does the reverse.
    mPushed.store(pushed + 1);
}

// Runs before the check for a full queue, so dropped buffers count as received, not lost. A count
// of 10 after 7 means 2 lost; a step backwards adds to neither tally.
void ReceivedAudio::count(const zelkor::LinkAudioBufferInfo& info) {
    mCounters.sampleRate = info.sampleRate;
    mCounters.channels = static_cast<uint32_t>(info.channels);
    ++mCounters.received;
    const uint64_t previous = std::exchange(mLastCount, info.count);
    if (previous != 0 && info.count > previous)
        mCounters.lost += info.count - previous - 1;
    else if (previous != 0 && info.count == previous)
        ++mCounters.duplicates;
}

// The view must not be empty, or `mSize` would wrap.
void ReceivedAudio::pop() {
    --mSize;
    mPopped.fetch_add(1, std::memory_order_release);
}

void ReceivedAudio::read(int64_t first, std::span<float> stereo) const {
    std::ranges::fill(stereo, 0.0f);
    const int64_t end = first + std::ssize(stereo) / 2;
    int64_t bufferStart = 0;
    for (size_t index = 0; index < mSize && bufferStart < end; ++index) {
        const Buffer& from = buffer(index);
        const int64_t bufferEnd = bufferStart + static_cast<int64_t>(from.info.frames);
        // Copies the overlap of buffer and request. With `first` = -3 and room for 4 frames, `end`
        // is 1, so frame 0 lands in samples 6 and 7 after three silent frames.
        for (int64_t sample = 2 * std::max(first, bufferStart); sample < 2 * std::min(end, bufferEnd); ++sample)
            stereo[sample - 2 * first] = from.stereo[sample - 2 * bufferStart] / 32768.0f;
        bufferStart = bufferEnd;
    }
}

} // namespace zuzarader_link
