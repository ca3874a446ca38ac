// Windowed, zero-padded transforms for the spectral units, in the packed layout of "engine/real_fft.h": the records.
// Units make, run and destroy plans through slots 35 to 38 of the interface table; the functions behind them are in
// "engine/fft_functions.h".
//
// A plan serves both directions and belongs to one unit, which supplies the memory it lives in. It keeps no pointer
// to the caller's samples, so a buffer that is freed between two frames leaves nothing dangling. Only making a plan
// takes memory.
#pragma once

#include <cstddef>
#include <cstdint>

namespace zelkor::engine {

/// The sizes of a transform: 2^3 to 2^15 points.
inline constexpr int32_t kSmallestFftLog2 = 3;
inline constexpr int32_t kLargestFftLog2 = 15;
inline constexpr size_t kSmallestFft = size_t{1} << kSmallestFftLog2;
inline constexpr size_t kLargestFft = size_t{1} << kLargestFftLog2;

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

} // namespace zelkor::engine
