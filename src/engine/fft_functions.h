// The transforms behind slots 35 to 38 of the interface table, and the windowing they share. Engine thread only.
#pragma once

#include "engine/fft.h"

#include <memory>

namespace zelkor::engine {

/// Gives the plan's block back through the allocator; null is ignored.
void Fft_Destroy(FftPlan* plan, const FftAllocator& allocator);

struct FftPlanDeleter {
    void operator()(FftPlan* plan) const { Fft_Destroy(plan, plan->allocator); }
};
using FftPlanPtr = std::unique_ptr<FftPlan, FftPlanDeleter>;

/// A plan for frames of `fullSize` points whose first `windowSize` carry signal. A window size that is no power of two
/// gets the start of the next larger window. Null without memory, when `fullSize` is not a power of two from 8 to
/// 32768, or when `windowSize` is not from 1 to `fullSize`.
FftPlan* Fft_Create(const FftAllocator& allocator, uint32_t fullSize, uint32_t windowSize, FftWindow window);

/// Reads `windowSize` samples and writes `fullSize` floats of spectrum. `samples` may be `spectrum`.
void Fft_Forward(FftPlan& plan, const float* samples, float* spectrum);

/// Reads `fullSize` floats of spectrum and writes as many samples: the windowed signal, then zeros. `spectrum` may be
/// `samples`.
void Fft_Inverse(FftPlan& plan, const float* spectrum, float* samples);

/// Multiplies the first `count` samples by the window of 2^`log2Size` points and by `scale` unless it is exactly 1,
/// then zeroes the samples from `count` to `fullSize`.
void Fft_ApplyWindow(float* samples, uint32_t count, uint32_t fullSize, uint32_t log2Size, FftWindow window,
                     float scale);

} // namespace zelkor::engine
