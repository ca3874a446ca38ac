// The eight biquads of the Audio EQ Cookbook. With every parameter at audio rate they follow them within the block.
#include "units/filters_delays/filters/second_order.h"

namespace zelkor::units {
namespace {

struct Angle {
    Angle(const Rate& rate, float frequency)
        : omega(frequency * kTwoPi * rate.sampleDur), sin(std::sin(omega)), cos(std::cos(omega)) {}

    double alphaOfQ(float reciprocalQ) const { return sin * 0.5 * reciprocalQ; }
    // The factor `omega / sin` is near 1 at low frequencies and grows towards half the sample
    // rate. At a quarter of the sample rate it is 1.571, so one octave gives an alpha of
    // sinh(0.544), about 0.572.
    double alphaOfOctaves(float octaves) const { return sin * std::sinh(0.34657359027997 * octaves * omega / sin); }

    /// The section with these zeros over the cookbook's usual poles.
    Coefficients<5> section(double alpha, double a0, double a1, double a2) const {
        // Dividing by 1 + alpha makes the leading pole coefficient 1, so it need not be stored.
        // The other two are returned negated, to be added as feedback. For an alpha of 0.5 and a
        // cosine of 0, they are 0 and -1/3.
        const double k = 1 / (1 + alpha);
        return {a0 * k, a1 * k, a2 * k, 2 * cos * k, -(1 - alpha) * k};
    }

    // The order matters: members are initialised as declared, and the sine and cosine are taken of
    // `omega`.
    double omega, sin, cos;
};

/// The square root of the gain.
double amplitudeRoot(float decibels) { return std::pow(10.0, decibels * 0.025); }

Coefficients<5> lowPass(const Rate& rate, float frequency, float reciprocalQ) {
    const Angle w(rate, frequency);
    // Zeros and poles both sum to 2 * (1 - cos), so the gain at 0 Hz is 1 whatever the Q.
    return w.section(w.alphaOfQ(reciprocalQ), (1 - w.cos) * 0.5, 1 - w.cos, (1 - w.cos) * 0.5);
}

Coefficients<5> highPass(const Rate& rate, float frequency, float reciprocalQ) {
    const Angle w(rate, frequency);
    return w.section(w.alphaOfQ(reciprocalQ), (1 + w.cos) * 0.5, -(1 + w.cos), (1 + w.cos) * 0.5);
}

Coefficients<5> allPass(const Rate& rate, float frequency, float reciprocalQ) {
    const Angle w(rate, frequency);
    const double alpha = w.alphaOfQ(reciprocalQ);
    // The last zero would be 1 + alpha, which the section's scaling turns into 1. It is passed as
    // 0 and set below, free of rounding.
    const auto [a0, a1, a2, b1, b2] = w.section(alpha, 1 - alpha, -2 * w.cos, 0);
    return {a0, a1, 1, b1, b2};
}

Coefficients<5> bandPass(const Rate& rate, float frequency, float octaves) {
    const Angle w(rate, frequency);
    const double alpha = w.alphaOfOctaves(octaves);
    return w.section(alpha, alpha, 0, -alpha);
}

Coefficients<5> bandStop(const Rate& rate, float frequency, float octaves) {
    const Angle w(rate, frequency);
    // The zeros lie on the unit circle at `omega`, so the centre frequency is removed entirely,
    // whatever the bandwidth.
    return w.section(w.alphaOfOctaves(octaves), 1, -2 * w.cos, 1);
}

Coefficients<5> peak(const Rate& rate, float frequency, float reciprocalQ, float decibels) {
    const Angle w(rate, frequency);
    const double a = amplitudeRoot(decibels), alpha = w.alphaOfQ(reciprocalQ);
    // At the centre the gain is the ratio of the two alphas, a * a. For 20 dB, `a` is 3.162 and
    // the gain 10; for 0 dB, zeros and poles cancel.
    return w.section(alpha / a, 1 + alpha * a, -2 * w.cos, 1 - alpha * a);
}

/// A low shelf for a `kSide` of 1. Mirrored about a quarter of the sample rate, with -1, it is a high one.
template <int kSide>
Coefficients<5> shelf(const Rate& rate, float frequency, float reciprocalSlope, float decibels) {
    const Angle w(rate, frequency);
    const double a = amplitudeRoot(decibels), cos = kSide * w.cos;
    // A reciprocal slope of 1 removes the term that depends on the gain, and leaves the square
    // root of 2.
    const double beta = std::sqrt((1 / a + a) * (reciprocalSlope - 1.0) + 2) * (w.sin * 0.5) * (2 * std::sqrt(a));
    const double zeros = (a + 1) - (a - 1) * cos, poles = (a + 1) + (a - 1) * cos;
    const double k = 1 / (poles + beta);
    // Mirroring flips the sign of the cosine and of the odd coefficients, a1 and b1, so only those
    // two carry `kSide`. The gain is a * a on the shelf and 1 at the far end of the spectrum.
    return {(zeros + beta) * a * k, kSide * 2 * a * ((a - 1) - (a + 1) * cos) * k, (zeros - beta) * a * k,
            kSide * 2 * ((a - 1) + (a + 1) * cos) * k, -(poles - beta) * k};
}

template <auto Design>
struct Cookbook;

// Deduces the parameter list from the function itself, so `design` takes just as many floats: two
// for `lowPass`, three for `peak`.
template <class... Floats, Coefficients<5> (*Design)(const Rate&, Floats...)>
struct Cookbook<Design> : Biquad {
    static constexpr Response kResponse = Response::lateAfterFirst;
    static Coefficients<5> design(const Rate& rate, Floats... parameters) { return Design(rate, parameters...); }
};

template <class Shape>
void Equalizer_next_aa(SecondOrderFilter<Shape>& unit, int n) {
    // Coefficients are designed anew only at samples where `readParameters` returns true;
    // elsewhere the previous ones stay in force. The last ones are stored in the unit, since the
    // next block may begin without a change.
    const auto follow = [&](Coefficients<5>& c, int i) {
        if (unit.readParameters(i))
            c = unit.design();
    };
    unit.mCoefficients = runInPasses<Biquad>(unit, n, unit.mCoefficients, unit.mState, follow, [](auto&) {});
}

/// BLowPass and BHiPass with both parameters constant: the constructor's coefficients, and no look at the parameters.
template <class Shape>
void BHiPass_next_ii(SecondOrderFilter<Shape>& unit, int n) {
    runSteady<Biquad>(unit, n, unit.mCoefficients, unit.mState);
}

template <auto Design>
constexpr bool kHasFixedCalc = false;
template <>
constexpr bool kHasFixedCalc<lowPass> = true;
template <>
constexpr bool kHasFixedCalc<highPass> = true;

template <class Shape, auto Design>
void Equalizer_Ctor(SecondOrderFilter<Shape>& unit) {
    // This must come first: the calculations set below replace its choice, and the early return in
    // the loop keeps it. One parameter below audio rate is enough for that.
    SecondOrder_Ctor(unit);
    if (kHasFixedCalc<Design> && unit.isScalarIn(1) && unit.isScalarIn(2))
        return setCalc<BHiPass_next_ii<Shape>>(unit);
    for (uint32_t input = 1; input <= unit.mParameters.size(); ++input)
        if (!unit.isAudioIn(input))
            return;
    setCalc<Equalizer_next_aa<Shape>>(unit);
}

template <auto Design>
void defineEqualizer(UnitInterfaceTable& table, std::string_view name) {
    using Shape = Cookbook<Design>;
    // A copy, so that each shape can attach its own kernels without touching the shared constant.
    SideBySide sideBySide = kOwnReach;
    sideBySide.kernels = kSecondOrderLanes<Shape>;
    defineUnit<SecondOrderFilter<Shape>, Equalizer_Ctor<Shape, Design>>(table, name, sideBySide);
}

} // namespace

// The second parameter is a reciprocal Q, a bandwidth in octaves or a reciprocal slope, depending
// on the design function.
void defineEqualizers(UnitInterfaceTable& table) {
    defineEqualizer<lowPass>(table, "BLowPass");
    defineEqualizer<highPass>(table, "BHiPass");
    defineEqualizer<bandPass>(table, "BBandPass");
    defineEqualizer<bandStop>(table, "BBandStop");
    defineEqualizer<peak>(table, "BPeakEQ");
    defineEqualizer<allPass>(table, "BAllPass");
    defineEqualizer<shelf<1>>(table, "BLowShelf");
    defineEqualizer<shelf<-1>>(table, "BHiShelf");
}

} // namespace zelkor::units
