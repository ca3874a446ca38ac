// The World's buses as a unit meets them. The first writer of a block replaces what a bus holds and stamps it; later
// writers mix into it, and readers know by the stamp how old its samples are.
#pragma once

#include "units/kit/kit.h"

namespace zelkor::units {

/// One bus, or none when the number names no bus.
struct Bus {
    explicit operator bool() const { return samples != nullptr; }

    /// Stamps the bus. True for its first writer in this block, who must not keep what it holds.
    bool claim() const { return std::exchange(*stamp, now) != now; }
    bool isFresh() const { return *stamp == now; }

    float* samples = nullptr;
    uint32_t* stamp = nullptr;
    uint32_t now = 0;
};

inline Bus audioBus(const World& world, uint64_t index) {
    if (index >= world.mNumAudioBusChannels)
        return {};
    return {world.mAudioBus + index * world.mBlockSize, world.mAudioBusTouched + index, world.mBlockCounter};
}

/// Channel `channel` of a unit whose bus input is `number`.
inline Bus audioBus(const World& world, float number, uint32_t channel) {
    return number + static_cast<float>(channel) >= 0 ? audioBus(world, int64_t{toInt(number)} + channel) : Bus{};
}

/// `audioBus` for a unit that writes the bus. The host's inputs are copied onto their buses again after a unit has
/// written one of them.
inline Bus audioBusToWrite(World& world, uint64_t index) {
    world.mInputBusesWritten |= index >= world.mNumOutputs && index - world.mNumOutputs < world.mNumInputs;
    return audioBus(world, index);
}

inline Bus audioBusToWrite(World& world, float number, uint32_t channel) {
    return number + static_cast<float>(channel) >= 0 ? audioBusToWrite(world, int64_t{toInt(number)} + channel) : Bus{};
}

inline Bus controlBus(const World& world, float number, uint32_t channel) {
    const uint64_t index = int64_t{toInt(number)} + channel;
    if (index >= world.mNumControlBusChannels)
        return {};
    return {world.mControlBus + index, world.mControlBusTouched + index, world.mBlockCounter};
}

/// How many of a writer's inputs are channels.
inline uint32_t channelsFrom(const Unit& unit, uint32_t firstChannel) {
    return std::max(unit.mNumInputs, firstChannel) - firstChannel;
}

inline bool isFirstPass(const Unit& unit) { return unit.mParent->mSubBlock == 0; }
inline bool isLastPass(const Unit& unit) { return unit.mParent->mSubBlock + 1 == unit.mParent->mNumSubBlocks; }

// A pass is the stretch of the World's block that one call covers. Kernels are templates over the two kinds. `size`
// World samples from `first` on fall in the pass, and the k-th of them is the synth's sample `synthSample(k)`.

/// The one pass of an ordinary synth.
struct WholeBlock {
    WholeBlock(const Unit&, int n) : size(n) {}

    static constexpr int synthSample(int k) { return k; }
    static constexpr int worldSample(int i) { return i; }

    static constexpr int first = 0;
    int size;
};

/// A pass of a resampled synth. It writes the samples that coincide with the World's, unfiltered, and holds each World
/// sample that it reads.
struct SubBlock {
    SubBlock(const Unit& unit, int n)
        : shift(unit.mParent->mUpsampleShift),
          start(static_cast<int>(unit.mParent->mSubBlock) * n),
          first(worldSampleFrom(start)),
          size(worldSampleFrom(start + n) - first) {}

    int synthSample(int k) const { return ((first + k) << shift) - start; }
    int worldSample(int i) const { return (start + i) >> shift; }
    int worldSampleFrom(int position) const { return (position + (1 << shift) - 1) >> shift; }

    uint32_t shift;
    int start; ///< In the synth's samples, from the start of the World's block.
    int first;
    int size;
};

/// Calls `choose` with the kind of pass that the unit's synth runs in.
template <class Choose>
void byPass(const Unit& unit, Choose&& choose) {
    if (unit.mParent->isResampled())
        choose.template operator()<SubBlock>();
    else
        choose.template operator()<WholeBlock>();
}

/// Reads a pass from the block `samples`, or silence from null.
template <class Pass>
void readPass(const Unit& unit, const float* samples, float* out, int n) {
    const Pass pass(unit, n);
    if (samples)
        fillBlock(out, n, [=](int i) { return samples[pass.worldSample(i)]; });
    else
        std::fill_n(out, n, 0.0f);
}

/// Reads a bus whether its writer runs earlier in the block or later. In the second case the bus still holds the
/// previous block, which is then read, unless it has been heard already.
class FeedbackTap {
public:
    /// The block to read, or null for silence.
    const float* samples(const Unit& unit, Bus bus) {
        if (!bus) {
            forget();
            return nullptr;
        }
        if (isFirstPass(unit))
            mFirstPassStamp = *bus.stamp;
        const uint32_t age = bus.now - mFirstPassStamp;
        const bool readable = age == 0 || (age == 1 && !mReadCurrent);
        if (age != 1 || isLastPass(unit))
            mReadCurrent = age == 0;
        return readable ? bus.samples : nullptr;
    }

    void forget() { mReadCurrent = false; }

private:
    uint32_t mFirstPassStamp = UINT32_MAX;
    bool mReadCurrent = false; ///< The last read took samples of its own block.
};

/// A one-pole lag that steps once in each World block.
struct BlockLag {
    void setTime(const World& world, float seconds) {
        coefficient = static_cast<float>(decayCoefficient(seconds, world.mControlRate.sampleRate));
    }

    float follow(const Unit& unit, float target) {
        if (isFirstPass(unit))
            lagged = guardState((lagged - target) * coefficient + target);
        return lagged;
    }

    float coefficient;
    float lagged;
};

} // namespace zelkor::units
