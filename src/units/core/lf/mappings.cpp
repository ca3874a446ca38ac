// Curves from one quantity to another: a linear range to an exponential one, and a frequency to an amplitude.
#include "units/core/lf/family.h"

namespace zelkor::units {
namespace {

struct LinExp : Unit {
    enum Input { kSignal, kSourceLow, kSourceHigh, kDestinationLow, kDestinationHigh };
};

/// `kByReciprocal`: how the destination's ratio is rounded.
template <class Source, class Destination, bool kByReciprocal = false>
void LinExp_next(LinExp& unit, int n) {
    const float* in = unit.in(LinExp::kSignal);
    const Source sourceLow(unit, LinExp::kSourceLow), sourceHigh(unit, LinExp::kSourceHigh);
    const Destination low(unit, LinExp::kDestinationLow), high(unit, LinExp::kDestinationHigh);
    fillBlock(unit.out(), n, [=](int i) {
        // The source bounds must differ, or this divides by zero.
        const float scale = 1 / (sourceHigh[i] - sourceLow[i]);
        // The reciprocal form rounds twice and the quotient once, so the two can differ in the
        // last bits.
        const float ratio = kByReciprocal ? 1 / low[i] * high[i] : high[i] / low[i];
        // The exponent is 0 at the source's low end and 1 at its high end, and is not clamped, so
        // a signal outside the range carries on along the curve. From 0..1 to 20..2000, an input
        // of 0.5 gives 20 * 100^0.5 = 200. Destination bounds of opposite sign make the ratio
        // negative, and its fractional powers NaN.
        return low[i] * std::pow(ratio, in[i] * scale + -sourceLow[i] * scale);
    });
}

void LinExp_Ctor(LinExp& unit) {
    using enum LinExp::Input;
    // Comes before the choice below, which replaces this kernel; with four scalar bounds nothing
    // does, and it stays.
    start<LinExp_next<Held, Held>>(unit);
    // The two bounds of a pair share one access type, so a single one at audio rate makes both
    // read as PerSample.
    const bool audioSource = unit.isAudioIn(kSourceLow) || unit.isAudioIn(kSourceHigh);
    const bool audioDestination = unit.isAudioIn(kDestinationLow) || unit.isAudioIn(kDestinationHigh);
    const bool constant = unit.isScalarIn(kSourceLow) && unit.isScalarIn(kSourceHigh) &&
                          unit.isScalarIn(kDestinationLow) && unit.isScalarIn(kDestinationHigh);
    if (audioSource && audioDestination)
        setCalc<LinExp_next<PerSample, PerSample>>(unit);
    else if (audioSource)
        setCalc<LinExp_next<PerSample, Held>>(unit);
    else if (audioDestination)
        setCalc<LinExp_next<Held, PerSample>>(unit);
    else if (!constant)
        setCalc<LinExp_next<Held, Held, true>>(unit);
}

struct AmpComp : Unit {
    enum Input { kFrequency, kRoot, kExponent };

    // Root to the power of the exponent, set only when both are scalar and read only by
    // AmpComp_next_constant.
    float mRootFactor;
};

void AmpComp_next(AmpComp& unit, int n) {
    const float* frequency = unit.in(AmpComp::kFrequency);
    const float root = unit.in0(AmpComp::kRoot);
    const float exponent = unit.in0(AmpComp::kExponent);
    fillBlock(unit.out(), n, [=](int i) { return signedPower(root / frequency[i], exponent); });
}

// The same law as AmpComp_next with the root's part taken out of the loop: for root 100, frequency
// 400 and exponent 0.5, 10 * 0.05 = 0.5 in place of (100 / 400)^0.5.
void AmpComp_next_constant(AmpComp& unit, int n) {
    const float* frequency = unit.in(AmpComp::kFrequency);
    const float rootFactor = unit.mRootFactor;
    const float exponent = unit.in0(AmpComp::kExponent);
    fillBlock(unit.out(), n, [=](int i) { return rootFactor * signedPower(frequency[i], -exponent); });
}

void AmpComp_Ctor(AmpComp& unit) {
    start<AmpComp_next>(unit);
    // A root or exponent that can change would leave the stored factor out of date, so those cases
    // keep the general kernel.
    if (unit.isScalarIn(AmpComp::kRoot) && unit.isScalarIn(AmpComp::kExponent)) {
        unit.mRootFactor = std::pow(unit.in0(AmpComp::kRoot), unit.in0(AmpComp::kExponent));
        setCalc<AmpComp_next_constant>(unit);
    }
}

/// 1 minus the A-weighting of IEC 61672-1.
double insensitivity(double frequency) {
    // The squares of the curve's corner frequencies.
    constexpr double kC1 = 424.31867740600904, kC2 = 11589.0930520225;
    constexpr double kC3 = 544440.6704605728, kC4 = 148698928.24308902;
    constexpr double kGain = 3.5041384e16;
    // Working on the square makes the sign of the frequency irrelevant. At 0 the weighting
    // vanishes and the result is 1.
    const double r = frequency * frequency;
    // The first and last factors are squared because the root is taken over the whole quotient,
    // which brings them out once each.
    const double poles = (r + kC1) * (r + kC1) * (r + kC2) * (r + kC3) * ((r + kC4) * (r + kC4));
    return 1 - std::sqrt(kGain * r * r * r * r / poles);
}

/// Where the ear is keenest.
constexpr double kLeastInsensitivity = -0.1575371167435;

struct AmpCompA : Unit {
    enum Input { kFrequency, kRoot, kMinimumAmplitude, kRootAmplitude };

    double mScale;
    double mOffset;
};

void AmpCompA_next(AmpCompA& unit, int n) {
    const float* frequency = unit.in(AmpCompA::kFrequency);
    const double scale = unit.mScale;
    const double offset = unit.mOffset;
    fillBlock(unit.out(), n, [=](int i) { return static_cast<float>(insensitivity(frequency[i]) * scale + offset); });
}

void AmpCompA_Ctor(AmpCompA& unit) {
    const double minimum = unit.in0(AmpCompA::kMinimumAmplitude);
    // Fits a straight line through two points: the least insensitivity maps to the minimum
    // amplitude, and that of the root to the root amplitude. If the two insensitivities lie 1
    // apart, amplitudes 0.3 and 1 give a scale of 0.7. These three inputs are read only here, so
    // later changes to them have no effect.
    unit.mScale = (unit.in0(AmpCompA::kRootAmplitude) - minimum) /
                  (insensitivity(unit.in0(AmpCompA::kRoot)) - kLeastInsensitivity);
    // Needs the scale just computed; it cancels the least insensitivity's share, leaving exactly
    // the minimum there, up to rounding.
    unit.mOffset = minimum - kLeastInsensitivity * unit.mScale;
    start<AmpCompA_next>(unit);
}

} // namespace

void defineMappings(UnitInterfaceTable& table) {
    defineUnit<LinExp, LinExp_Ctor>(table, "LinExp", kOwnReach);
    defineUnit<AmpComp, AmpComp_Ctor>(table, "AmpComp", kOwnReach);
    defineUnit<AmpCompA, AmpCompA_Ctor>(table, "AmpCompA", kOwnReach);
}

} // namespace zelkor::units
