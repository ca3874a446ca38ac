// The engine's input and output lanes, each a block long.
#pragma once

#include "core/shared_memory/channel_map.h"
#include "platform/pages.h"

#include <array>

namespace zelkor {

/// The size asked for, when the core can run it; else the default.
constexpr uint32_t usableBlockFrames(uint32_t frames) { return frames >= 1 && frames <= 1024 ? frames : 128; }

class BlockBuffers {
public:
    /// The lanes start silent. False, with no lanes, when the system has no memory. At most `kMaxChannels` each way.
    bool allocate(uint32_t frames, uint32_t inputs, uint32_t outputs);

    uint32_t frames() const { return mFrames; }
    std::span<const float* const> outputs() const { return {mLanes.data(), mOutputs}; }
    std::span<const float* const> inputs() const { return {mLanes.data() + mOutputs, mInputs}; }
    std::span<const float> outputSamples() const { return {samples(), mOutputs * mFrames}; }
    std::span<const float> inputSamples() const { return {samples() + mOutputs * mFrames, mInputs * mFrames}; }

    /// The input lanes from `first` on, at most `count` of them, to be written. They count as changed until
    /// `forgetInputChanges`, so that every writer of a lane is seen.
    std::span<float* const> inputsToWrite(size_t first = 0, size_t count = kMaxChannels);
    /// The lanes written since the changes were last forgotten (all of them, after `allocate`): bit i of word i / 64
    /// for lane i, as the engine takes them.
    std::span<const uint64_t> inputChanges() const { return mChangedInputs; }
    void forgetInputChanges() { mChangedInputs = {}; }

    /// The output lanes for the engine to write, with the marks of those that hold only zeros, which it keeps (see
    /// `EngineCore_Process`). Nothing else writes an output lane but the two calls below, which keep the marks too.
    std::span<float* const> outputsToWrite() { return {mLanes.data(), mOutputs}; }
    std::span<uint64_t> silentOutputs() { return mSilentOutputs; }

    void silenceOutputs();
    /// Sets every output sample that is NaN or infinite to 0. A lane marked silent holds none.
    void cleanOutputs();

private:
    float* samples() const { return reinterpret_cast<float*>(mMemory.data()); }
    void markOutputsSilent();
    bool isSilent(size_t output) const;

    platform::Pages mMemory;
    std::array<float*, 2 * kMaxChannels> mLanes{};
    std::array<uint64_t, (kMaxChannels + 63) / 64> mChangedInputs{};
    std::array<uint64_t, (kMaxChannels + 63) / 64> mSilentOutputs{};
    uint32_t mFrames = 0;
    uint32_t mInputs = 0;
    uint32_t mOutputs = 0;
};

} // namespace zelkor
