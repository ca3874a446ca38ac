// Second-order filters that are set by where their poles or zeros lie: by Q, by a ring time or by a radius.
#include "units/filters_delays/filters/second_order.h"

namespace zelkor::units {
namespace {

/// Low-pass for a `kSign` of 1, high-pass for -1. Coefficients are a0, b1, b2.
template <int kSign>
struct Resonant {
    using State = Poles;
    static constexpr Response kResponse = Response::atOnce;

    /// `Floor` is the precision of the lowest 1 / Q.
    template <class Floor>
    static Coefficients<3> designWith(const Rate& rate, float frequency, float reciprocalQ) {
        const double omega = frequency * rate.radiansPerSample;
        const double d = std::tan(std::max<Floor>(reciprocalQ, Floor(0.001)) * omega * 0.5);
        const double c = (1 - d) / (1 + d);
        const double b1 = (1 + c) * std::cos(omega);
        return {(1 + c - kSign * b1) * 0.25, b1, -c};
    }

    static Coefficients<3> design(const Rate& rate, float frequency, float reciprocalQ) {
        return designWith<std::conditional_t<kSign == 1, double, float>>(rate, frequency, reciprocalQ);
    }

    template <class Real>
    static Real tick(const Coefficients<3, Real>& c, PolesOf<Real>& poles, Sample<Real> x) {
        const auto [y0, y1, y2] = poles.feed(c[0] * x, c[1], c[2]);
        return y0 + kSign * 2 * y1 + y2;
    }
};

/// b1 and b2 of a pair of poles that come the nearer to `frequency` the nearer their radius is to 1.
Coefficients<2> polesNear(const Rate& rate, float frequency, double radius) {
    const double twice = 2 * radius, squared = radius * radius;
    return {twice * (twice * std::cos(frequency * rate.radiansPerSample) / (1 + squared)), -squared};
}

/// With zeros at 0 Hz and at half the sample rate.
template <class Real>
Real ring(PolesOf<Real>& poles, Sample<Real> x, Sample<Real> b1, Sample<Real> b2) {
    const auto [y0, y1, y2] = poles.feed(x, b1, b2);
    return y0 - y2;
}

struct Resonz {
    using State = Poles;
    static constexpr Response kResponse = Response::late;

    static Coefficients<3> design(const Rate& rate, float frequency, float bandwidth) {
        const auto [b1, b2] = polesNear(rate, frequency, 1 - bandwidth * (frequency * rate.radiansPerSample) * 0.5);
        return {(1 + b2) * 0.5, b1, b2};
    }

    template <class Real>
    static Real tick(const Coefficients<3, Real>& c, PolesOf<Real>& poles, Sample<Real> x) {
        return c[0] * ring(poles, x, c[1], c[2]);
    }
};

struct Ringz {
    using State = Poles;
    static constexpr Response kResponse = Response::late;

    static Coefficients<2> design(const Rate& rate, float frequency, float decayTime) {
        return polesNear(rate, frequency, decayCoefficient(decayTime, rate.sampleRate));
    }

    template <class Real>
    static Real tick(const Coefficients<2, Real>& c, PolesOf<Real>& poles, Sample<Real> x) {
        return 0.5 * ring(poles, x, c[0], c[1]);
    }
};

/// A long ring minus a short one, which gives it a soft attack.
struct Formlet {
    template <class Real>
    struct StateOf {
        StateOf guarded() const {
            const auto finite = [](Poles poles) { return Poles{finiteOrZero(poles.y1), finiteOrZero(poles.y2)}; };
            return {finite(decay), finite(attack)};
        }

        auto words() { return std::tuple_cat(decay.words(), attack.words()); }

        PolesOf<Real> decay, attack;
    };
    using State = StateOf<double>;
    static constexpr Response kResponse = Response::atOnce;

    static Coefficients<4> design(const Rate& rate, float frequency, float attackTime, float decayTime) {
        const auto decay = Ringz::design(rate, frequency, decayTime),
                   attack = Ringz::design(rate, frequency, attackTime);
        return {decay[0], decay[1], attack[0], attack[1]};
    }

    template <class Real>
    static Real tick(const Coefficients<4, Real>& c, StateOf<Real>& state, Sample<Real> x) {
        return 0.25 * (ring(state.decay, x, c[0], c[1]) - ring(state.attack, x, c[2], c[3]));
    }
};

struct TwoPole {
    using State = Poles;
    static constexpr Response kResponse = Response::late;

    static Coefficients<2> design(const Rate& rate, float frequency, float radius) {
        return {2 * radius * std::cos(frequency * rate.radiansPerSample), -(radius * radius)};
    }

    template <class Real>
    static Real tick(const Coefficients<2, Real>& c, PolesOf<Real>& poles, Sample<Real> x) {
        return poles.feed(x, c[0], c[1]).y0;
    }
};

/// It waits on no sample of its own, so it runs as fast alone as in lanes.
struct TwoZero : TwoPole {
    /// Past inputs, which need no guard.
    struct State : Poles {
        State guarded() const { return *this; }
    };

    static double tick(const Coefficients<2>& c, State& inputs, double x) {
        const auto [x0, x1, x2] = inputs.push(x);
        return x0 - c[0] * x1 - c[1] * x2;
    }
};

/// Its zeros lie on its poles, so it passes the signal as it is. Stored definitions sound that way.
struct AllPass : TwoPole {
    template <class Real>
    struct StateOf {
        StateOf guarded() const { return {inputs, outputs.guarded()}; }

        auto words() { return std::tuple_cat(inputs.words(), outputs.words()); }

        PolesOf<Real> inputs, outputs;
    };
    using State = StateOf<double>;

    template <class Real>
    static Real tick(const Coefficients<2, Real>& c, StateOf<Real>& state, Sample<Real> x) {
        const auto [x0, x1, x2] = state.inputs.push(x);
        return state.outputs.push(x0 + c[0] * (state.outputs.y1 - x1) + c[1] * (state.outputs.y2 - x2)).y0;
    }
};

} // namespace

void defineResonators(UnitInterfaceTable& table) {
    defineSecondOrder<Resonant<1>, Resonant<1>::designWith<float>>(table, "RLPF");
    defineSecondOrder<Resonant<-1>>(table, "RHPF");
    defineSecondOrder<Resonz>(table, "Resonz");
    defineSecondOrder<Ringz>(table, "Ringz");
    defineSecondOrder<Formlet>(table, "Formlet");
    defineSecondOrder<TwoPole>(table, "TwoPole");
    defineSecondOrder<TwoZero>(table, "TwoZero");
    defineSecondOrder<AllPass>(table, "APF");
}

} // namespace zelkor::units
