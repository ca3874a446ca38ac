// Windowed, zero-padded transforms for the spectral units, in the packed layout of "engine/real_fft.h".
//
// A plan serves both directions and belongs to one unit. It keeps no pointer to the caller's samples, so a buffer that
// is freed between two frames leaves nothing dangling. Only making a plan takes memory.
#pragma once

#include <cstdint>
#include <memory>

namespace zelkor::engine {

class AllocPool;
struct FftPlan;

enum class FftWindow { rectangular, sine, hann };

/// The window that a unit's input selects.
constexpr FftWindow fftWindowOf(int32_t kind) {
    return kind == -1 ? FftWindow::rectangular : kind == 0 ? FftWindow::sine : FftWindow::hann;
}

void Fft_Destroy(FftPlan* plan);

struct FftPlanDeleter {
    void operator()(FftPlan* plan) const { Fft_Destroy(plan); }
};
using FftPlanPtr = std::unique_ptr<FftPlan, FftPlanDeleter>;

/// A plan for frames of `fullSize` points whose first `windowSize` carry signal. A window size that is no power of two
/// gets the start of the next larger window. Null without memory, when `fullSize` is not a power of two from 8 to
/// 32768, or when `windowSize` is not from 1 to `fullSize`.
FftPlanPtr Fft_Create(AllocPool& pool, uint32_t fullSize, uint32_t windowSize, FftWindow window);

/// Reads `windowSize` samples and writes `fullSize` floats of spectrum. `samples` may be `spectrum`.
void Fft_Forward(FftPlan& plan, const float* samples, float* spectrum);

/// Reads `fullSize` floats of spectrum and writes as many samples: the windowed signal, then zeros. `spectrum` may be
/// `samples`.
void Fft_Inverse(FftPlan& plan, const float* spectrum, float* samples);

} // namespace zelkor::engine
