// Fourier transforms of real signals. Any thread may call; nothing is allocated.
//
// A spectrum of N points is packed into N floats: X[0], X[N/2], then the real and imaginary parts of X[1] to
// X[N/2 - 1]. N is a power of two from `kSmallestFft` to `kLargestFft`. `input` may be `output`; `scratch` holds N
// floats of its own.
#pragma once

#include <cstddef>

namespace zelkor::engine {

inline constexpr size_t kSmallestFft = 8;
inline constexpr size_t kLargestFft = 32768;

/// Unscaled: a constant 1 gives X[0] = N.
void RealFft_Forward(const float* input, float* output, float* scratch, size_t size);

/// Includes the factor 1/N, so it undoes the forward transform.
void RealFft_Inverse(const float* input, float* output, float* scratch, size_t size);

} // namespace zelkor::engine
