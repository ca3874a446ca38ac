#include "units/extended/spectral/frame.h"

#include "units/kit/wavetable.h"

#include <array>

namespace zelkor::units {

using namespace engine;

namespace {

constexpr int kStepsPerSlope = 1024;

/// The polar form of the point (1, slope), for slopes from -1 to 1.
const auto kPolarOfSlope = [] {
    std::array<Polar, 2 * kStepsPerSlope + 1> table;
    for (int i = 0; i < std::ssize(table); ++i) {
        const double slope = static_cast<double>(i - kStepsPerSlope) / kStepsPerSlope;
        table[i] = {static_cast<float>(std::sqrt(1 + slope * slope)), static_cast<float>(std::atan(slope))};
    }
    return table;
}();

/// Measures from the nearest half-axis, so phases lie from -pi/4 to 7pi/4. Which one that is cannot be predicted, so
/// it is picked by index, not by branch.
Polar toPolar(Complex bin) {
    static constexpr double kHalfAxes[2][2] = {{kPi, 0}, {3 * kPi / 2, kPi / 2}};
    static constexpr double kSenses[2] = {1, -1};
    const float parts[2] = {bin.re, bin.im};
    const int axis = !(std::abs(bin.re) > std::abs(bin.im));
    const float along = parts[axis];
    const float across = parts[1 - axis];
    if (!(std::abs(along) > 0))
        return {0, 0};
    const Polar entry = kPolarOfSlope[toInt(across / along * kStepsPerSlope + kStepsPerSlope)];
    return {std::abs(along) * entry.magnitude,
            static_cast<float>(kHalfAxes[axis][along > 0] + kSenses[axis] * entry.phase)};
}

Complex toComplex(Polar bin) {
    const auto step = static_cast<uint32_t>(toInt(bin.phase * (kSineSize / kTwoPi)));
    return {bin.magnitude * builtInSine()[(step + kSineSize / 4) % kSineSize],
            bin.magnitude * builtInSine()[step % kSineSize]};
}

template <auto Convert>
void convertBins(SndBuf& buffer, Coord from, Coord to) {
    if (buffer.coord != from)
        return;
    buffer.coord = to;
    // As plain floats, which may alias either kind of bin.
    float* data = buffer.data;
    for (int32_t i = 2, last = buffer.samples - 1; i < last; i += 2) {
        const auto [first, second] = Convert({data[i], data[i + 1]});
        data[i] = first;
        data[i + 1] = second;
    }
}

} // namespace

void SpectralFrame_ToComplex(SndBuf& buffer) { convertBins<toComplex>(buffer, Coord::polar, Coord::complex); }
void SpectralFrame_ToPolar(SndBuf& buffer) { convertBins<toPolar>(buffer, Coord::complex, Coord::polar); }

} // namespace zelkor::units
