// Fourier transforms of real signals, in place. Any thread may call; nothing is allocated.
//
// A spectrum of N = 2^M points is packed into N floats: X[0], X[N/2], then the real and imaginary parts of X[1] to
// X[N/2 - 1]. M runs from `kSmallestFftLog2` to `kLargestFftLog2`. Each call transforms `rows` rows of N floats, one
// after another, each on its own; 0 or fewer rows leave the data alone. `cosines` holds cos(2 pi k / N) for k from 0
// to N/4, as `Fft_CosTable` gives it.
#pragma once

#include "engine/fft.h"

#include <cstddef>
#include <cstdint>

namespace zelkor::engine {

/// Unscaled: a constant 1 gives X[0] = N.
void RealFft_Forward(float* data, int32_t log2Size, int32_t rows, const float* cosines);

/// Includes the factor 1/N, so it undoes the forward transform.
void RealFft_Inverse(float* data, int32_t log2Size, int32_t rows, const float* cosines);

/// The table of cos(2 pi k / 2^log2Size) for k from 0 to 2^log2Size / 4. A size below 16 gives the table of 8.
const float* Fft_CosTable(int32_t log2Size);

} // namespace zelkor::engine
