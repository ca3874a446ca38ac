#include "engine/fft.h"

#include "engine/alloc_pool.h"
#include "engine/real_fft.h"

#include <cmath>
#include <numbers>

namespace zelkor::engine {

/// The transform's scratch floats follow in the same block.
struct alignas(AllocPool::kAlignment) FftPlan {
    AllocPool& pool;
    uint32_t fullSize;
    uint32_t windowSize;
    const float* window; ///< Null: rectangular.

    float* scratch() { return reinterpret_cast<float*>(this + 1); }
};

namespace {

/// The window of M points starts at index M, for every power of two M.
struct WindowTables {
    WindowTables() {
        for (size_t i = 0; i <= kLargestFft / 2; ++i) {
            const double value = std::sin(std::numbers::pi * i / kLargestFft);
            const size_t rising = kLargestFft + i, falling = i == 0 ? rising : 2 * kLargestFft - i;
            sine[rising] = sine[falling] = static_cast<float>(value);
            hann[rising] = hann[falling] = static_cast<float>(value * value);
        }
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

/// Fills a whole frame with the windowed samples and the padding. `from` may be `frame`.
void Fft_ApplyWindow(const FftPlan& plan, const float* from, float* frame) {
    const size_t count = plan.windowSize;
    if (const float* window = plan.window) {
        for (size_t i = 0; i < count; ++i)
            frame[i] = from[i] * window[i];
    } else if (from != frame) {
        std::copy_n(from, count, frame);
    }
    std::fill(frame + count, frame + plan.fullSize, 0.f);
}

} // namespace

FftPlanPtr Fft_Create(AllocPool& pool, uint32_t fullSize, uint32_t windowSize, FftWindow window) {
    if (fullSize < kSmallestFft || fullSize > kLargestFft || !std::has_single_bit(fullSize))
        return nullptr;
    if (windowSize == 0 || windowSize > fullSize)
        return nullptr;
    void* const block = pool.alloc(sizeof(FftPlan) + fullSize * sizeof(float));
    if (!block)
        return nullptr;
    return FftPlanPtr(new (block) FftPlan{pool, fullSize, windowSize, kWindows.find(window, windowSize)});
}

void Fft_Destroy(FftPlan* plan) { plan->pool.free(plan); }

void Fft_Forward(FftPlan& plan, const float* samples, float* spectrum) {
    Fft_ApplyWindow(plan, samples, spectrum);
    RealFft_Forward(spectrum, spectrum, plan.scratch(), plan.fullSize);
}

void Fft_Inverse(FftPlan& plan, const float* spectrum, float* samples) {
    RealFft_Inverse(spectrum, samples, plan.scratch(), plan.fullSize);
    Fft_ApplyWindow(plan, samples, samples);
}

} // namespace zelkor::engine
