/*
 * Runs windowed real transforms in place in the caller's output buffer. Forward copies the signal,
 * windows and zero-pads it, then transforms; inverse transforms first and windows last, so a
 * signal sent through both meets the window and the scale twice. The window shapes come from
 * tables filled once at static initialization, which the plans share and nothing changes later.
 */
#include "engine/fft.h"

#include "engine/fft_functions.h"
#include "engine/real_fft.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace zelkor::engine {

namespace {

/// The window of M points starts at index M, for every power of two M.
struct WindowTables {
    WindowTables() {
        for (size_t i = 0; i <= kLargestFft / 2; ++i) {
            const double value = std::sin(std::numbers::pi * i / kLargestFft);
            // The window is symmetric about its middle, so half the sines fill it. At i = 0 the
            // mirrored index would be 2 * kLargestFft, one past the end.
            const size_t rising = kLargestFft + i, falling = i == 0 ? rising : 2 * kLargestFft - i;
            sine[rising] = sine[falling] = static_cast<float>(value);
            hann[rising] = hann[falling] = static_cast<float>(value * value);
        }
        // A window of half the size is every second point of the larger one: index 8 + 3 takes 16
        // + 6. Counting down matters, since entry 2 * i must be filled before i reads it.
        for (size_t i = kLargestFft - 1; i > 0; --i) {
            sine[i] = sine[2 * i];
            hann[i] = hann[2 * i];
        }
    }

    const float* find(FftWindow window, uint32_t size) const {
        if (window == FftWindow::rectangular)
            return nullptr;
        return (window == FftWindow::sine ? sine : hann) + std::bit_ceil(size);
    }

    alignas(64) float sine[2 * kLargestFft];
    alignas(64) float hann[2 * kLargestFft];
};
const WindowTables kWindows;

// Rounds up: 5 gives bit_width(4) = 3, 8 gives bit_width(7) = 3, and 1 gives 0. Zero would wrap
// around to 32, so Fft_Create rejects it first.
uint32_t log2Above(uint32_t size) { return static_cast<uint32_t>(std::bit_width(size - 1)); }

} // namespace

void Fft_ApplyWindow(float* samples, uint32_t count, uint32_t fullSize, uint32_t log2Size, FftWindow window,
                     float scale) {
    if (const float* table = kWindows.find(window, uint32_t{1} << log2Size))
        for (size_t i = 0; i < count; ++i)
            samples[i] *= table[i];
    if (!(scale == 1))
        for (size_t i = 0; i < count; ++i)
            samples[i] *= scale;
    // Going forward, this clears whatever the output buffer held beyond the copied samples.
    std::fill(samples + count, samples + fullSize, 0.f);
}

FftPlan* Fft_Create(const FftAllocator& allocator, uint32_t fullSize, uint32_t windowSize, FftWindow window) {
    if (fullSize < kSmallestFft || fullSize > kLargestFft || !std::has_single_bit(fullSize))
        return nullptr;
    if (windowSize == 0 || windowSize > fullSize)
        return nullptr;
    void* const block = allocator.alloc(allocator.context, sizeof(FftPlan));
    if (!block)
        return nullptr;
    return new (block) FftPlan{fullSize, windowSize, log2Above(fullSize), log2Above(windowSize), window, 1, allocator};
}

void Fft_Destroy(FftPlan* plan, const FftAllocator& allocator) {
    // The allocator may lie inside the block being freed, as with FftPlanDeleter; its members are
    // read before the call.
    if (plan)
        allocator.free(allocator.context, plan);
}

// Both work in the caller's frame of `fullSize` floats, which saves a copy each way.

void Fft_Forward(FftPlan& plan, const float* samples, float* spectrum) {
    if (samples != spectrum)
        std::copy_n(samples, plan.windowSize, spectrum);
    Fft_ApplyWindow(spectrum, plan.windowSize, plan.fullSize, plan.log2WindowSize, plan.window, plan.scale);
    const auto log2 = static_cast<int32_t>(plan.log2FullSize);
    RealFft_Forward(spectrum, log2, 1, Fft_CosTable(log2));
}

void Fft_Inverse(FftPlan& plan, const float* spectrum, float* samples) {
    if (samples != spectrum)
        std::copy_n(spectrum, plan.fullSize, samples);
    const auto log2 = static_cast<int32_t>(plan.log2FullSize);
    RealFft_Inverse(samples, log2, 1, Fft_CosTable(log2));
    Fft_ApplyWindow(samples, plan.windowSize, plan.fullSize, plan.log2WindowSize, plan.window, plan.scale);
}

} // namespace zelkor::engine
