/*
 * Moves audio frames through a ring whose two positions only grow; masking them gives the place in
 * the storage. The write functions limit themselves to the writable frames and the read function
 * to the readable ones, then advance splits the move at the storage's end and publishes the new
 * position. Each position is stored by one side only, which is why one writer and one reader need
 * no lock.
 */
#include "zuzarader/ports/port_ring.h"

#include "zuzarader/heap/allocator.h"

#include <algorithm>
#include <bit>
#include <stdexcept>

namespace zuzarader {
namespace {

/// Registration rounds and checks both first; a ring made past it would index beyond its storage.
uint32_t checkedCapacity(uint32_t capacity, uint32_t channels) {
    if (!std::has_single_bit(capacity))
        throw std::invalid_argument("ring capacity must be a power of two");
    if (channels == 0)
        throw std::invalid_argument("a ring with no channels carries nothing");
    return capacity;
}

} // namespace

// The check runs inside the first initializer, before any storage is allocated. The product is
// taken in size_t because it can exceed 32 bits.
PortRing::PortRing(uint32_t capacity, uint32_t channels)
    : mStorage(size_t{checkedCapacity(capacity, channels)} * channels, runtimeMemory()),
      mCapacity(capacity),
      mChannels(channels) {}

uint32_t PortRing::readable() const {
    // In this order a third thread never sees the reader ahead of the writer.
    const uint64_t read = readPosition();
    // For a third thread, both sides may move on between the two loads and make the difference
    // larger than the ring. Without the limit, writable() would then wrap below zero.
    return static_cast<uint32_t>(std::min<uint64_t>(writePosition() - read, mCapacity));
}

void PortRing::advance(std::atomic<uint64_t>& position, uint32_t frames, auto copy) {
    const uint64_t from = position.load(std::memory_order_relaxed);
    // With a capacity of 16, position 14 and 5 frames, 2 frames go at index 14 and 3 at index 0.
    // If nothing wraps, the second copy gets a count of 0.
    const size_t start = from & (mCapacity - 1);
    const size_t beforeEnd = std::min<size_t>(frames, mCapacity - start);
    copy(mStorage.data() + start * mChannels, size_t{0}, beforeEnd);
    copy(mStorage.data(), beforeEnd, frames - beforeEnd);
    // Stored after the copying, with release, so that whoever loads the new position with acquire
    // also finds the samples written, or the space read out.
    position.store(from + frames, std::memory_order_release);
}

uint32_t PortRing::ring_write_interleaved(std::span<const float> samples) {
    // Only whole frames count: 7 samples for two channels make 3 frames, and the last sample is
    // left out.
    const auto frames = static_cast<uint32_t>(std::min<size_t>(writable(), samples.size() / mChannels));
    advance(mWritten, frames, [&](float* storage, size_t done, size_t count) {
        const std::span<const float> part = samples.subspan(done * mChannels, count * mChannels);
        std::copy(part.data(), part.data() + part.size(), storage);
    });
    return frames;
}

uint32_t PortRing::ring_write_channels(std::span<const float* const> buffers, uint32_t frames) {
    frames = std::min(frames, writable());
    advance(mWritten, frames, [&](float* storage, size_t done, size_t count) {
        for (size_t channel = 0; channel < mChannels; ++channel) {
            // The storage still holds old frames, so a channel without a buffer must be
            // overwritten with zeros, not skipped.
            const float* buffer = channel < buffers.size() ? buffers[channel] : nullptr;
            for (size_t i = 0; i < count; ++i)
                storage[i * mChannels + channel] = buffer ? buffer[done + i] : 0.f;
        }
    });
    return frames;
}

uint32_t PortRing::ring_read_channels(std::span<float* const> buffers, uint32_t frames) {
    const uint32_t available = std::min(frames, readable());
    advance(mRead, available, [&](const float* storage, size_t done, size_t count) {
        for (size_t channel = 0; channel < std::min<size_t>(mChannels, buffers.size()); ++channel)
            if (float* buffer = buffers[channel])
                for (size_t i = 0; i < count; ++i)
                    buffer[done + i] = storage[i * mChannels + channel];
    });
    // Channels that the ring has get zeros after the frames just read; buffers beyond its channels
    // were not touched above and are cleared from the start.
    for (size_t channel = 0; channel < buffers.size(); ++channel)
        if (float* buffer = buffers[channel])
            std::fill(buffer + (channel < mChannels ? available : 0), buffer + frames, 0.f);
    return available;
}

} // namespace zuzarader
