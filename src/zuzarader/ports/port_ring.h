// A ring of interleaved frames between one writer and one reader. Neither waits; each moves what it can and says how
// many frames that was.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory_resource>
#include <span>
#include <vector>

namespace zuzarader {

class PortRing {
public:
    /// `capacity`, in frames, is a power of two, and there is at least one channel; else it throws
    /// `std::invalid_argument`.
    static PortRing ring_new(uint32_t capacity, uint32_t channels) { return PortRing(capacity, channels); }

    uint32_t channels() const { return mChannels; }
    uint64_t readPosition() const { return mRead.load(std::memory_order_acquire); }
    uint64_t writePosition() const { return mWritten.load(std::memory_order_acquire); }
    uint32_t readable() const;
    uint32_t writable() const { return mCapacity - readable(); }

    uint32_t ring_write_interleaved(std::span<const float> samples);
    /// Channels without a buffer get silence.
    uint32_t ring_write_channels(std::span<const float* const> buffers, uint32_t frames);
    /// Fills every buffer that is not null up to `frames`, with zeros for what the ring lacks.
    uint32_t ring_read_channels(std::span<float* const> buffers, uint32_t frames);

private:
    static constexpr size_t kCacheLine = 64;

    PortRing(uint32_t capacity, uint32_t channels);

    /// Calls `copy(storage, framesBefore, count)` for the one or two stretches that the frames occupy, then moves on.
    void advance(std::atomic<uint64_t>& position, uint32_t frames, auto copy);

    std::pmr::vector<float> mStorage;
    uint32_t mCapacity;
    uint32_t mChannels;
    alignas(kCacheLine) std::atomic<uint64_t> mWritten = 0;
    alignas(kCacheLine) std::atomic<uint64_t> mRead = 0;
};

} // namespace zuzarader
