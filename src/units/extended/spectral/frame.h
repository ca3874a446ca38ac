// A buffer's samples seen as one frame of a real transform: DC, Nyquist, then two floats for each bin between them.
// The bins stay in the form that the last unit needed, so a run of units that work in one form converts once.
#pragma once

#include "units/kit/define.h"
#include "units/kit/numeric.h"

#include <algorithm>
#include <span>
#include <type_traits>

namespace zelkor::units {

struct Complex {
    float re, im;
};

struct Polar {
    float magnitude, phase;
};

/// A bin in whichever form it has.
struct AnyBin {
    float first, second;
};

// In place and by table, so to within about a thousandth. A buffer that is not marked as the other form is left alone.
void SpectralFrame_ToComplex(engine::SndBuf& buffer);
void SpectralFrame_ToPolar(engine::SndBuf& buffer);

/// A view, good for one calc call. There may be no bins at all.
template <class Bin>
struct SpectralFrame {
    /// Converts the buffer to the form of `Bin`. It has at least two samples.
    static SpectralFrame of(engine::SndBuf& buffer) {
        if constexpr (std::is_same_v<Bin, Complex>)
            SpectralFrame_ToComplex(buffer);
        else if constexpr (std::is_same_v<Bin, Polar>)
            SpectralFrame_ToPolar(buffer);
        float* data = buffer.data;
        return {data[0], data[1], std::span(reinterpret_cast<Bin*>(data + 2), (buffer.samples - 2) / 2), buffer.coord};
    }

    int32_t count() const { return static_cast<int32_t>(bins.size()); }
    Bin& operator[](int32_t k) const { return bins[k]; }

    /// How many bins a fraction of them is: from none to all.
    int32_t share(float fraction) const {
        return std::clamp(toInt(static_cast<float>(count()) * fraction), 0, count());
    }

    float& dc;
    float& nyquist;
    std::span<Bin> bins;
    engine::Coord coord;
};

using ComplexFrame = SpectralFrame<Complex>;
using PolarFrame = SpectralFrame<Polar>;
using AnyFrame = SpectralFrame<AnyBin>;

} // namespace zelkor::units
