// Windowed, zero-padded transforms for the spectral units, in the packed layout of "engine/real_fft.h".
//
// A plan serves both directions and belongs to one unit, which supplies the memory it lives in. It keeps no pointer
// to the caller's samples, so a buffer that is freed between two frames leaves nothing dangling. Only making a plan
// takes memory.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

namespace zelkor::engine {

enum class FftWindow : int16_t { rectangular = -1, sine = 0, hann = 1 };

/// The window that a unit's input selects.
constexpr FftWindow fftWindowOf(int32_t kind) {
    return kind == -1 ? FftWindow::rectangular : kind == 0 ? FftWindow::sine : FftWindow::hann;
}

/// Where a plan's memory comes from: a unit passes the real-time pool.
struct FftAllocator {
    void* (*alloc)(void* context, size_t bytes); ///< Null when there is no room.
    void (*free)(void* context, void* block);
    void* context;
};

struct FftPlan {
    uint32_t fullSize;   ///< Points of the transform.
    uint32_t windowSize; ///< Of those, the ones that carry signal; the rest is zero padding.
    uint32_t log2FullSize;
    uint32_t log2WindowSize; ///< Rounded up.
    FftWindow window;
    float scale = 1; ///< Applied together with the window, in both directions.
    FftAllocator allocator;
};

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
