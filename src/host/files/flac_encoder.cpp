#include "host/files/flac_encoder.h"

#include "zuzarader/base/bytes.h"

#include <algorithm>
#include <array>
#include <numeric>

namespace zelkor {

/// Appends bit fields to a byte vector, most significant bit first.
class BitWriter {
public:
    explicit BitWriter(std::vector<uint8_t>& out) : mOut(out) {}

    /// Writes the low `width` bits of `value`, 56 at most.
    void write(uint64_t value, unsigned width) {
        mPending = mPending << width | (value & ((uint64_t{1} << width) - 1));
        for (mPendingBits += width; mPendingBits >= 8; mPendingBits -= 8)
            mOut.push_back(static_cast<uint8_t>(mPending >> (mPendingBits - 8)));
    }

    void writeZeros(uint32_t count) {
        for (; count > 32; count -= 32)
            write(0, 32);
        write(0, count);
    }

    void padToByte() { write(0, (8 - mPendingBits) % 8); }

private:
    std::vector<uint8_t>& mOut;
    uint64_t mPending = 0;
    unsigned mPendingBits = 0;
};

namespace {

constexpr size_t kMaxPredictorOrder = 4;
constexpr unsigned kMaxPartitionOrder = 6;
constexpr unsigned kMaxRiceParameter = 30;
constexpr unsigned kMaxNarrowRiceParameter = 14;

enum SubframeType { kConstant = 0, kVerbatim = 1, kFixed = 8 /* plus the predictor order */ };

/// Residuals folded onto the natural numbers: 0, -1, 1, -2 become 0, 1, 2, 3.
using Residuals = std::span<const uint32_t>;

template <class Word, Word polynomial>
Word crc(Bytes bytes) {
    constexpr unsigned kTopByte = 8 * (sizeof(Word) - 1);
    static constexpr auto table = [] {
        std::array<Word, 256> remainders{};
        for (unsigned byte = 0; byte < 256; ++byte) {
            auto word = static_cast<Word>(byte << kTopByte);
            for (int bit = 0; bit < 8; ++bit)
                word = static_cast<Word>(word << 1 ^ (word >> (kTopByte + 7) ? polynomial : 0));
            remainders[byte] = word;
        }
        return remainders;
    }();

    Word sum = 0;
    for (uint8_t byte : bytes)
        sum = static_cast<Word>(sum << 8 ^ table[sum >> kTopByte ^ byte]);
    return sum;
}

/// The coding of UTF-8, carried on to seven bytes.
void writeFrameNumber(BitWriter& bits, uint32_t number) {
    if (number < 0x80)
        return bits.write(number, 8);
    const unsigned following = (std::bit_width(number) - 2) / 5;
    bits.write(0xff80u >> following | uint64_t{number} >> 6 * following, 8);
    for (unsigned i = following; i-- > 0;)
        bits.write(0x80 | (number >> 6 * i & 0x3f), 8);
}

/// What the polynomial through the `order` samples before each sample misses it by. The fourth difference of 24-bit
/// samples needs 28 bits, so nothing overflows. The first `order` entries of `residual` are not used.
void fixedResidual(std::span<const int32_t> samples, size_t order, std::vector<uint32_t>& residual) {
    constexpr int32_t kWeights[kMaxPredictorOrder + 1][kMaxPredictorOrder] = {
        {}, {1}, {2, -1}, {3, -3, 1}, {4, -6, 4, -1}};
    residual.resize(samples.size());
    for (size_t i = order; i < samples.size(); ++i) {
        int32_t error = samples[i];
        for (size_t back = 0; back < order; ++back)
            error -= kWeights[order][back] * samples[i - 1 - back];
        residual[i] = static_cast<uint32_t>(error << 1 ^ error >> 31);
    }
}

uint64_t riceCost(Residuals residuals, unsigned parameter) {
    uint64_t bits = residuals.size() * (parameter + 1);
    for (uint32_t residual : residuals)
        bits += residual >> parameter;
    return bits;
}

struct RiceChoice {
    unsigned parameter;
    uint64_t bits;
};

/// Guesses the parameter from the mean residual, then tries its two neighbours.
RiceChoice riceParameter(Residuals residuals) {
    const uint64_t sum = std::accumulate(residuals.begin(), residuals.end(), uint64_t{0});
    unsigned guess = 0;
    while (guess < kMaxRiceParameter && residuals.size() << guess < sum)
        ++guess;

    RiceChoice best{guess, riceCost(residuals, guess)};
    for (unsigned parameter : {guess - 1, guess + 1}) {
        if (parameter > kMaxRiceParameter) // also catches the step below 0
            continue;
        if (const uint64_t bits = riceCost(residuals, parameter); bits < best.bits)
            best = {parameter, bits};
    }
    return best;
}

/// A block's residuals split into 2^order equal partitions, each with a Rice parameter of its own.
struct Partitioning {
    unsigned order = 0;
    unsigned parameterBits = 4;
    std::array<uint8_t, 1 << kMaxPartitionOrder> parameters{};
    uint64_t bits = 0; ///< Of the whole coded residual, with its header.

    size_t count() const { return size_t{1} << order; }

    /// The first partition is short of the samples that warm the predictor up.
    Residuals partition(Residuals block, size_t index, size_t predictorOrder) const {
        const size_t size = block.size() >> order;
        return block.subspan(index * size, size).subspan(index == 0 ? predictorOrder : 0);
    }
};

/// The cheapest partitioning; of equally cheap ones, the coarsest. The block is longer than `predictorOrder`.
Partitioning ricePartition(Residuals block, size_t predictorOrder) {
    Partitioning best{.bits = UINT64_MAX};
    for (unsigned order = 0; order <= kMaxPartitionOrder; ++order) {
        Partitioning tried{.order = order};
        if (block.size() % tried.count() != 0 || predictorOrder >= block.size() / tried.count())
            break;
        for (size_t index = 0; index < tried.count(); ++index) {
            const RiceChoice choice = riceParameter(tried.partition(block, index, predictorOrder));
            tried.parameters[index] = static_cast<uint8_t>(choice.parameter);
            tried.bits += choice.bits;
            if (choice.parameter > kMaxNarrowRiceParameter)
                tried.parameterBits = 5;
        }
        tried.bits += 2 + 4 + tried.parameterBits * tried.count();
        if (tried.bits < best.bits)
            best = tried;
    }
    return best;
}

void writeResidual(BitWriter& bits, Residuals block, size_t predictorOrder, const Partitioning& partitioning) {
    bits.write(partitioning.parameterBits == 5, 2);
    bits.write(partitioning.order, 4);
    for (size_t index = 0; index < partitioning.count(); ++index) {
        const unsigned parameter = partitioning.parameters[index];
        bits.write(parameter, partitioning.parameterBits);
        for (uint32_t residual : partitioning.partition(block, index, predictorOrder)) {
            bits.writeZeros(residual >> parameter);
            bits.write(1u << parameter | residual, parameter + 1);
        }
    }
}

} // namespace

FlacEncoder::FlacEncoder(uint32_t channels, uint32_t sampleRate, uint32_t bitsPerSample)
    : mChannels(channels),
      mSampleRate(sampleRate),
      mBitsPerSample(bitsPerSample),
      mSamples(kBlockFrames),
      mResidual(kBlockFrames),
      mBestResidual(kBlockFrames) {}

void FlacEncoder::streamHeader(std::vector<uint8_t>& out) const {
    BitWriter bits(out);
    bits.write(loadBig<uint32_t>("fLaC"), 32);
    bits.write(0x80, 8); // the last metadata block, of type STREAMINFO
    bits.write(34, 24);  // its length
    streamInfo(bits);
}

void FlacEncoder::streamInfo(BitWriter& bits) const {
    bits.write(kBlockFrames, 16); // the smallest block
    bits.write(kBlockFrames, 16); // and the largest
    bits.write(mSmallestFrame, 24);
    bits.write(mLargestFrame, 24);
    bits.write(mSampleRate, 20);
    bits.write(mChannels - 1, 3);
    bits.write(mBitsPerSample - 1, 5);
    bits.write(mTotalSamples, 36);
    bits.writeZeros(128); // no checksum of the audio
}

void FlacEncoder::encodeFrame(std::span<const int32_t> samples, std::vector<uint8_t>& out) {
    const size_t frames = samples.size() / mChannels;
    const size_t start = out.size();
    const auto written = [&] { return Bytes(out).subspan(start); };

    BitWriter bits(out);
    writeFrameHeader(bits, frames);
    bits.write(crc<uint8_t, 0x07>(written()), 8);
    mSamples.resize(frames);
    for (size_t channel = 0; channel < mChannels; ++channel) {
        for (size_t frame = 0; frame < frames; ++frame)
            mSamples[frame] = samples[frame * mChannels + channel];
        writeSubframe(bits);
    }
    bits.padToByte();
    bits.write(crc<uint16_t, 0x8005>(written()), 16);

    const auto size = static_cast<uint32_t>(written().size());
    mSmallestFrame = mSmallestFrame == 0 ? size : std::min(mSmallestFrame, size);
    mLargestFrame = std::max(mLargestFrame, size);
    mTotalSamples += frames;
    ++mFrameNumber;
}

void FlacEncoder::writeFrameHeader(BitWriter& bits, size_t frames) const {
    const bool whole = frames == kBlockFrames;
    bits.write(0xfff8, 16);        // the sync code of a stream of fixed-size blocks
    bits.write(whole ? 12 : 7, 4); // 4096 frames, or a count that follows
    bits.write(0, 4);              // the rate is the stream's
    bits.write(mChannels - 1, 4);
    bits.write(0, 4); // and so is the sample size
    writeFrameNumber(bits, mFrameNumber);
    if (!whole)
        bits.write(frames - 1, 16);
}

void FlacEncoder::writeSubframe(BitWriter& bits) {
    const std::span<const int32_t> samples = mSamples;
    const auto begin = [&](size_t type, size_t plainSamples) {
        bits.write(type << 1, 8);
        for (int32_t sample : samples.first(plainSamples))
            bits.write(static_cast<uint32_t>(sample), mBitsPerSample);
    };

    if (std::ranges::adjacent_find(samples, std::not_equal_to{}) == samples.end())
        return begin(kConstant, 1);

    const uint64_t verbatimBits = samples.size() * mBitsPerSample;
    uint64_t bestBits = verbatimBits;
    size_t bestOrder = 0;
    Partitioning bestPartitioning;
    for (size_t order = 0; order <= std::min(samples.size() - 1, kMaxPredictorOrder); ++order) {
        fixedResidual(samples, order, mResidual);
        const Partitioning partitioning = ricePartition(mResidual, order);
        if (const uint64_t cost = partitioning.bits + order * mBitsPerSample; cost < bestBits) {
            bestBits = cost;
            bestOrder = order;
            bestPartitioning = partitioning;
            mResidual.swap(mBestResidual);
        }
    }

    if (bestBits == verbatimBits)
        return begin(kVerbatim, samples.size());
    begin(kFixed + bestOrder, bestOrder);
    writeResidual(bits, mBestResidual, bestOrder, bestPartitioning);
}

} // namespace zelkor
