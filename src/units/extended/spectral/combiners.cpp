// Phase-vocoder units that combine two frames, bin by bin, into the first. Both chains may name the same buffer.
#include "units/extended/spectral/chain.h"

#include <cstring>
#include <functional>

namespace zelkor::units {
namespace {

/// `ofReals` gives the new DC and Nyquist, and `ofBins` each new bin.
template <class Frame, class OfReals, class OfBins>
void combine(Frame a, Frame b, OfReals ofReals, OfBins ofBins) {
    a.dc = ofReals(a.dc, b.dc);
    a.nyquist = ofReals(a.nyquist, b.nyquist);
    std::ranges::transform(a.bins, b.bins, a.bins.begin(), ofBins);
}

/// The phases are those of `a`.
template <class OfReals>
void combineMagnitudes(PolarFrame a, PolarFrame b, OfReals ofReals) {
    combine(a, b, ofReals, [=](Polar x, Polar y) { return Polar{ofReals(x.magnitude, y.magnitude), x.phase}; });
}

void PV_Add_next(Unit&, ComplexFrame a, ComplexFrame b) {
    combine(a, b, std::plus(), [](Complex x, Complex y) { return Complex{x.re + y.re, x.im + y.im}; });
}

void PV_Mul_next(Unit&, ComplexFrame a, ComplexFrame b) {
    combine(a, b, std::multiplies(), [](Complex x, Complex y) {
        const float reals = x.re * y.re;
        const float imaginaries = x.im * y.im;
        return Complex{reals - imaginaries, ((y.re + y.im) * (x.re + x.im) - reals) - imaginaries};
    });
}

/// Where `b` is 0 the quotient is 0: an infinite bin would turn the whole frame's sound into NaN.
void PV_Div_next(Unit&, ComplexFrame a, ComplexFrame b) {
    combine(
        a, b, [](float x, float y) { return y == 0 ? 0 : x / y; },
        [](Complex x, Complex y) {
            const float power = y.im * y.im + y.re * y.re;
            if (power == 0)
                return Complex{0, 0};
            return Complex{(x.re * y.re + x.im * y.im) / power, (x.im * y.re - x.re * y.im) / power};
        });
}

void PV_MagMul_next(Unit&, PolarFrame a, PolarFrame b) { combineMagnitudes(a, b, std::multiplies()); }

void PV_MagDiv_next(Unit& unit, PolarFrame a, PolarFrame b) {
    enum Input { kLeastDivisor = kAfterTwoChains };
    combineMagnitudes(a, b, [least = unit.in0(kLeastDivisor)](float x, float y) { return x / std::max(y, least); });
}

/// Takes from `b` whatever `Beats` its counterpart in size.
template <class Beats>
void PV_Extreme_next(Unit&, PolarFrame a, PolarFrame b) {
    const auto ofReals = [](float x, float y) { return Beats()(std::abs(y), std::abs(x)) ? y : x; };
    combine(a, b, ofReals, [](Polar x, Polar y) { return Beats()(y.magnitude, x.magnitude) ? y : x; });
}

void PV_CopyPhase_next(Unit&, PolarFrame a, PolarFrame b) {
    const auto copySign = [](float x, float y) { return (y < 0) == (x > 0) ? -x : x; };
    combine(a, b, copySign, [](Polar x, Polar y) { return Polar{x.magnitude, y.phase}; });
}

/// Unlike the others, it fills the second frame and passes that one on.
void PV_Copy_next(Unit& unit) {
    const SndBuf* from = announcedBuffer(unit, kChainA);
    SndBuf* to = announcedBuffer(unit, kChainB);
    if (!from || !to)
        return NoFrame_next(unit);
    if (from->data && to->data && from->samples == to->samples) {
        to->coord = from->coord;
        std::memmove(to->data, from->data, from->samples * sizeof(float));
    }
    unit.out0() = unit.in0(kChainB);
}

} // namespace

void defineFrameCombiners(UnitInterfaceTable& table) {
    definePV<PV_Add_next>(table, "PV_Add");
    definePV<PV_Mul_next>(table, "PV_Mul");
    definePV<PV_Div_next>(table, "PV_Div");
    definePV<PV_MagMul_next>(table, "PV_MagMul");
    definePV<PV_MagDiv_next>(table, "PV_MagDiv");
    definePV<PV_Extreme_next<std::greater<>>>(table, "PV_Max");
    definePV<PV_Extreme_next<std::less<>>>(table, "PV_Min");
    definePV<PV_CopyPhase_next>(table, "PV_CopyPhase");
    defineUnit<Unit, PV_Ctor<PV_Copy_next, kChainB>>(table, "PV_Copy");
}

} // namespace zelkor::units
