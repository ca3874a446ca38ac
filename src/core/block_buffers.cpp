#include "core/block_buffers.h"

#include "platform/cpu.h"

#include <algorithm>
#include <bit>
#include <cmath>

namespace zelkor {
namespace {

/// Nearly every block is clean, so this only reads, and has no branch to keep it from being vectorised.
bool areFinite(std::span<const float> samples) {
    constexpr uint32_t kExponent = 0x7f800000;
    uint32_t highest = 0;
    for (const float sample : samples)
        highest |= (std::bit_cast<uint32_t>(sample) & kExponent) + (1u << 23); // A full exponent carries into bit 31.
    return highest >> 31 == 0;
}

ZELKOR_WIDE_VECTORS bool areFiniteWide(std::span<const float> samples) { return areFinite(samples); }

const auto kAreFinite = platform::hasWideVectors() ? areFiniteWide : areFinite;

} // namespace

bool BlockBuffers::allocate(uint32_t frames, uint32_t inputs, uint32_t outputs) {
    *this = {};
    const size_t lanes = inputs + outputs;
    mMemory = platform::Pages(std::max<size_t>(lanes, 1) * frames * sizeof(float));
    if (!mMemory)
        return false;
    // Writing makes the pages now, rather than in the first block.
    std::ranges::fill(mMemory.bytes(), 0);
    mFrames = frames;
    mInputs = inputs;
    mOutputs = outputs;
    for (size_t lane = 0; lane < lanes; ++lane)
        mLanes[lane] = samples() + lane * frames;
    inputsToWrite();
    markOutputsSilent();
    return true;
}

void BlockBuffers::markOutputsSilent() {
    for (size_t lane = 0; lane < mOutputs; ++lane)
        mSilentOutputs[lane / 64] |= uint64_t{1} << lane % 64;
}

bool BlockBuffers::isSilent(size_t output) const { return (mSilentOutputs[output / 64] >> output % 64 & 1) != 0; }

std::span<float* const> BlockBuffers::inputsToWrite(size_t first, size_t count) {
    first = std::min<size_t>(first, mInputs);
    count = std::min<size_t>(count, mInputs - first);
    for (size_t lane = first; lane < first + count; ++lane)
        mChangedInputs[lane / 64] |= uint64_t{1} << lane % 64;
    return std::span<float* const>(mLanes.data() + mOutputs, mInputs).subspan(first, count);
}

void BlockBuffers::silenceOutputs() {
    std::fill_n(samples(), size_t{mOutputs} * mFrames, 0.f);
    markOutputsSilent();
}

void BlockBuffers::cleanOutputs() {
    // The lanes that may hold something, a run of neighbours at a time.
    for (size_t first = 0; first < mOutputs;) {
        if (isSilent(first)) {
            ++first;
            continue;
        }
        size_t end = first + 1;
        while (end < mOutputs && !isSilent(end))
            ++end;
        const std::span<float> run(samples() + first * mFrames, (end - first) * mFrames);
        if (!kAreFinite(run))
            std::ranges::replace_if(
                run, [](float sample) { return !std::isfinite(sample); }, 0.f);
        first = end;
    }
}

} // namespace zelkor
