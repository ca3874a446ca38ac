#include "host/commands/scope_reader.h"

#include <algorithm>

namespace zelkor {
namespace {

/// A block is written before it is counted, so the oldest frames of the ring may already be going.
constexpr uint64_t kLargestBlock = 1024;
constexpr uint64_t kIntactFrames = ScopeSlot::kFrames - kLargestBlock;

uint64_t oldestIntactFrame(uint64_t written) { return written - std::min(written, kIntactFrames); }

} // namespace

ScopeReader::ScopeReader(const ScopeSlot& slot, uint32_t channels)
    : mSlot(slot), mChannels(channels), mPosition(slot.framesWritten.load()), mScratch(channels * kMaxFramesPerRead) {}

std::span<const float> ScopeReader::read() {
    const uint64_t written = mSlot.framesWritten.load();
    if (written < mPosition)
        mPosition = 0;
    const uint64_t wanted = mPosition;
    const uint32_t slotChannels = std::min(mSlot.channels.load(), ScopeSlot::kMaxChannels);
    mPosition = std::max(mPosition, oldestIntactFrame(written));
    const auto count = static_cast<uint32_t>(std::min<uint64_t>(written - mPosition, kMaxFramesPerRead));
    copyFrames(count, slotChannels);

    const uint64_t writtenAfter = mSlot.framesWritten.load();
    if (writtenAfter < written) { // started again under the copy
        mPosition = 0;
        return {};
    }
    const uint64_t first = std::clamp(oldestIntactFrame(writtenAfter), mPosition, mPosition + count);
    const auto intact = std::span(mScratch).first(count * mChannels).subspan((first - mPosition) * mChannels);
    mSkippedFrames += first - wanted;
    mPosition += count;
    return intact;
}

void ScopeReader::copyFrames(uint32_t count, uint32_t slotChannels) {
    float* out = mScratch.data();
    for (uint64_t frame = mPosition; frame < mPosition + count; ++frame) {
        const std::atomic<float>* in = &mSlot.samples[frame % ScopeSlot::kFrames * slotChannels];
        // Acquiring keeps the second look at the counter behind the copy.
        for (uint32_t channel = 0; channel < mChannels; ++channel)
            *out++ = channel < slotChannels ? in[channel].load(std::memory_order_acquire) : 0.0f;
    }
}

} // namespace zelkor
