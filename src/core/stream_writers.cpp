/*
 * Fills rings that other processes may read during the write: samples go in as relaxed atomic
 * stores, and a release store of the frame count then publishes them. The count is never reduced
 * to the ring's size; its remainder gives the place to write. Resetting a scope zeroes its count,
 * which the next call of its feed notices as a position it did not leave.
 */
#include "core/stream_writers.h"

#include <algorithm>
#include <array>
#include <bit>

namespace zelkor {
namespace {

// For rings declared as plain floats: a reader may load the same sample meanwhile, so the store
// still has to be atomic.
void put(float& sample, float value) { std::atomic_ref(sample).store(value, std::memory_order_relaxed); }
void put(std::atomic<float>& sample, float value) { sample.store(value, std::memory_order_relaxed); }

/// Writes `frames`, which are no more than the ring holds, from frame `position` on.
template <class Sample>
void interleave(Sample* ring, uint32_t capacity, uint64_t position, std::span<const float* const> channels,
                uint32_t frames) {
    const size_t stride = channels.size();
    const size_t start = position % capacity;
    // At position 47900 in a ring of 48000, a block of 256 puts 100 frames before the end and 156
    // from frame 0 on.
    const size_t beforeEnd = std::min<size_t>(frames, capacity - start);
    for (size_t channel = 0; channel < stride; ++channel) {
        const float* const from = channels[channel];
        for (size_t i = 0; i < beforeEnd; ++i)
            put(ring[(start + i) * stride + channel], from[i]);
        for (size_t i = beforeEnd; i < frames; ++i)
            put(ring[(i - beforeEnd) * stride + channel], from[i]);
    }
}

/// Zeros with every bit clear: a negative zero is written as it is. Eight at a time, in the lanes of a vector.
bool areZeros(std::span<const float> samples) {
    constexpr size_t kWidth = 8;
    std::array<uint32_t, kWidth> bits{};
    size_t i = 0;
    for (; i + kWidth <= samples.size(); i += kWidth)
        for (size_t k = 0; k < kWidth; ++k)
            bits[k] |= std::bit_cast<uint32_t>(samples[i + k]);
    for (; i < samples.size(); ++i)
        bits[0] |= std::bit_cast<uint32_t>(samples[i]);
    return std::ranges::all_of(bits, [](uint32_t word) { return word == 0; });
}

} // namespace

void resetScope(ScopeSlot& slot, uint32_t channels, uint32_t sampleRate) {
    slot.valid = 0;
    // The old count tells how much of the ring was ever used. The clearing below also needs the
    // old channel count, so it must come before the new shape is stored.
    const uint64_t usedFrames = std::min<uint64_t>(slot.framesWritten.exchange(0), ScopeSlot::kFrames);
    for (std::atomic<float>& sample :
         std::span(slot.samples, usedFrames * std::min(slot.channels.load(), ScopeSlot::kMaxChannels)))
        put(sample, 0);

    const bool isValid = channels != 0;
    slot.channels = std::min(channels, ScopeSlot::kMaxChannels);
    slot.sampleRate = isValid ? sampleRate : 0;
    slot.frames = isValid ? ScopeSlot::kFrames : 0;
    // Stored last, so a reader that sees the slot valid also finds its new shape.
    slot.valid = isValid;
}

void resetTapStreams(TapStreams& taps) {
    if (taps.changeCount != 0) {
        for (TapStreams::Slot& slot : taps.slots) {
            // A slot whose own change count is 0 is only read, since even writing zeros would
            // touch its pages.
            if (slot.head.change_count != 0)
                std::memset(&slot, 0, sizeof slot);
        }
    }
    taps.guestSlots = TapStreams::kGuestSlots;
    taps.frames = TapStreams::kFrames;
    taps.openCount = taps.changeCount = 0;
}

void ScopeFeed::operator()(ScopeSlot& slot, std::span<const float* const> lanes, uint32_t frames) {
    const uint32_t channels = slot.channels.load(std::memory_order_relaxed);
    if (channels == 0 || channels > ScopeSlot::kMaxChannels || channels > lanes.size())
        return;
    const uint64_t position = slot.framesWritten.load(std::memory_order_relaxed);
    // Forces a full ring of writes before silence may be skipped again.
    if (position != mWrittenTo) // A reset, or another writer: what the ring holds is not known.
        mSilentFrom = position + ScopeSlot::kFrames;

    const std::span<const float* const> fed = lanes.first(channels);
    const bool isSilent = std::ranges::all_of(fed, [&](const float* lane) { return areZeros({lane, frames}); });
    // After a loud block of 64 frames at position 0 this is 48064. Silent blocks are written up to
    // there, the last of them over the loud frames, and skipped from then on.
    if (!isSilent)
        mSilentFrom = position + frames + ScopeSlot::kFrames;
    if (!isSilent || position < mSilentFrom)
        interleave(slot.samples, ScopeSlot::kFrames, position, fed, frames);
    mWrittenTo = position + frames;
    // The release makes the samples above visible to a reader that acquires this count.
    slot.framesWritten.store(mWrittenTo, std::memory_order_release);
}

void feedTap(zuzarader::TapStreamSlot& slot, std::span<const float* const> channels, uint32_t frames,
             uint64_t clockPosition) {
    if (channels.empty() || frames == 0)
        return;
    uint64_t position = slot.frames_written;
    // The first block fixes the clock position that ring frame 0 stands for. Later positions are
    // distances from it: with a first position of 1000 and a clock of 1640, writing resumes at
    // 640, even if the count had stopped at 512.
    if (position == 0)
        std::atomic_ref(slot.first_position).store(clockPosition, std::memory_order_relaxed);
    else if (slot.first_position < clockPosition)
        position = clockPosition - slot.first_position;

    const uint32_t capacity =
        slot.ring_frames == 0 ? TapStreams::kFrames : std::min(slot.ring_frames, TapStreams::kFrames);
    const float* const sides[] = {channels[0], channels[channels.size() > 1 ? 1 : 0]};
    // Keeps the precondition of interleave; of a block longer than the ring, only the first frames
    // are written.
    frames = std::min(frames, capacity);
    interleave(reinterpret_cast<TapStreams::Slot&>(slot).samples, capacity, position,
               {sides, slot.channels == 1 ? 1u : 2u}, frames);
    std::atomic_ref(slot.frames_written).store(position + frames, std::memory_order_release);
}

} // namespace zelkor
