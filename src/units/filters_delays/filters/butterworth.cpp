// LPF, HPF, BPF and BRF: the four plain second-order responses. Coefficients are a0, b1, b2.
#include "units/filters_delays/filters/second_order.h"

namespace zelkor::units {
namespace {

struct Butterworth {
    using State = Poles;
    static constexpr Response kResponse = Response::atOnce;

    /// `c` is the prewarped cut-off, or its reciprocal.
    static Coefficients<3> fromWarp(double c, double sign) {
        const double damping = std::numbers::sqrt2_v<float> * c;
        const double a0 = 1 / (1 + damping + c * c);
        return {a0, sign * 2 * (1 - c * c) * a0, -(1 - damping + c * c) * a0};
    }

    /// A pass band of no width, at 0 Hz or with a bandwidth of 0, where the warp is infinite: the coefficients tend to
    /// a gain of 0, and the filter passes nothing.
    static constexpr Coefficients<3> kClosed = {0, 0, 0};
};

struct LowPass : Butterworth {
    static Coefficients<3> design(const Rate& rate, float frequency) {
        const double c = 1 / std::tan(frequency * rate.radiansPerSample * 0.5);
        return std::isinf(c) ? kClosed : fromWarp(c, -1);
    }

    template <class Real>
    static Real tick(const Coefficients<3, Real>& c, PolesOf<Real>& poles, Sample<Real> x) {
        const auto [y0, y1, y2] = poles.feed(x, c[1], c[2]);
        return c[0] * (y0 + 2 * y1 + y2);
    }
};

struct HighPass : Butterworth {
    static Coefficients<3> design(const Rate& rate, float frequency) {
        return fromWarp(std::tan(frequency * rate.radiansPerSample * 0.5), 1);
    }

    template <class Real>
    static Real tick(const Coefficients<3, Real>& c, PolesOf<Real>& poles, Sample<Real> x) {
        const auto [y0, y1, y2] = poles.feed(x, c[1], c[2]);
        return c[0] * (y0 - 2 * y1 + y2);
    }
};

struct BandPass : Butterworth {
    static Coefficients<3> design(const Rate& rate, float frequency, float bandwidth) {
        const double omega = frequency * rate.radiansPerSample;
        const double c = 1 / std::tan(bandwidth * omega * 0.5);
        if (std::isinf(c))
            return kClosed;
        const double a0 = 1 / (1 + c);
        return {a0, c * (2 * std::cos(omega)) * a0, (1 - c) * a0};
    }

    template <class Real>
    static Real tick(const Coefficients<3, Real>& c, PolesOf<Real>& poles, Sample<Real> x) {
        const auto [y0, y1, y2] = poles.feed(x, c[1], c[2]);
        return c[0] * (y0 - y2);
    }
};

/// Its middle coefficient serves the poles and the zeros alike.
struct BandReject : Butterworth {
    static Coefficients<3> design(const Rate& rate, float frequency, float bandwidth) {
        const double omega = frequency * rate.radiansPerSample;
        const double c = std::tan(bandwidth * omega * 0.5);
        const double a0 = 1 / (1 + c);
        return {a0, -2 * std::cos(omega) * a0, (1 - c) * a0};
    }

    template <class Real>
    static Real tick(const Coefficients<3, Real>& c, PolesOf<Real>& poles, Sample<Real> x) {
        const auto [y0, y1, y2] = poles.feed(x, -c[1], -c[2]);
        return c[0] * (y0 + y2) + c[1] * y1;
    }
};

/// The signal plus a band of it, scaled to the wanted gain.
struct MidEQ : BandPass {
    static constexpr Response kResponse = Response::late;

    static Coefficients<3> design(const Rate& rate, float frequency, float bandwidth, float decibels) {
        const auto [a0, b1, b2] = BandPass::design(rate, frequency, bandwidth);
        return {(std::pow(10.0f, decibels * 0.05f) - 1) * a0, b1, b2};
    }

    template <class Real>
    static Real tick(const Coefficients<3, Real>& c, PolesOf<Real>& poles, Sample<Real> x) {
        return x + BandPass::tick(c, poles, x);
    }
};

} // namespace

void defineButterworthFilters(UnitInterfaceTable& table) {
    defineSecondOrder<LowPass>(table, "LPF");
    defineSecondOrder<HighPass>(table, "HPF");
    defineSecondOrder<BandPass>(table, "BPF");
    defineSecondOrder<BandReject>(table, "BRF");
    defineSecondOrder<MidEQ>(table, "MidEQ");
}

} // namespace zelkor::units
