// A small FLAC encoder: blocks of a fixed size, independent channels, fixed predictors and Rice-coded residuals.
// It only appends bytes to a vector; one thread at a time may use it.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

namespace zelkor {

class BitWriter;

class FlacEncoder {
public:
    static constexpr uint32_t kBlockFrames = 4096;
    static constexpr uint32_t kMaxChannels = 8;
    static constexpr uint32_t kMaxSampleRate = 0xfffff;

    /// The channels and the rate lie between 1 and the limits above, and a sample has 16 or 24 bits.
    FlacEncoder(uint32_t channels, uint32_t sampleRate, uint32_t bitsPerSample);

    /// Appends the 42 bytes that open the stream. They count the frames encoded so far, so the writer of a file puts
    /// them down once more at the end.
    void streamHeader(std::vector<uint8_t>& out) const;

    /// Appends one frame. `samples` are 1 to `kBlockFrames` interleaved frames; only the last block may be short.
    void encodeFrame(std::span<const int32_t> samples, std::vector<uint8_t>& out);

private:
    void streamInfo(BitWriter& bits) const;
    void writeFrameHeader(BitWriter& bits, size_t frames) const;
    void writeSubframe(BitWriter& bits);

    uint32_t mChannels;
    uint32_t mSampleRate;
    uint32_t mBitsPerSample;

    uint64_t mTotalSamples = 0; ///< Of one channel.
    uint32_t mFrameNumber = 0;
    uint32_t mSmallestFrame = 0; ///< In bytes; 0 before the first.
    uint32_t mLargestFrame = 0;

    std::vector<int32_t> mSamples; ///< The channel being encoded.
    std::vector<uint32_t> mResidual;
    std::vector<uint32_t> mBestResidual;
};

} // namespace zelkor
