// Phase-vocoder units that replace a band or a comb of bins, with silence or with the bins of a second frame.
#include "units/extended/spectral/chain.h"

namespace zelkor::units {
namespace {

struct SilentFrame {
    AnyBin operator[](int32_t) const { return {}; }

    float dc = 0;
    float nyquist = 0;
};

/// A positive fraction counts from the bottom, a negative one from the top.
template <class Source>
void replaceBand(AnyFrame frame, Source source, float fraction) {
    const int32_t width = frame.share(std::abs(fraction));
    if (width == 0)
        return;
    const int32_t first = fraction < 0 ? frame.count() - width : 0;
    if (first == 0)
        frame.dc = source.dc;
    for (int32_t k = first; k < first + width; ++k)
        frame[k] = source[k];
    if (first + width == frame.count())
        frame.nyquist = source.nyquist;
}

/// Replaces what lies between the teeth. The comb's three inputs start at `firstInput`.
template <class Source>
void replaceComb(const Unit& unit, uint32_t firstInput, AnyFrame frame, Source source) {
    enum Offset { kTeeth, kPhase, kWidth };
    const float step = unit.in0(firstInput + kTeeth) / static_cast<float>(frame.count() + 1);
    const float width = unit.in0(firstInput + kWidth);
    float phase = unit.in0(firstInput + kPhase);
    const auto nextIsInGap = [&] {
        const bool inGap = phase > width;
        phase += step;
        phase = phase >= 1 ? phase - 1 : phase < 0 ? phase + 1 : phase;
        return inGap;
    };
    if (nextIsInGap())
        frame.dc = source.dc;
    for (int32_t k = 0; k < frame.count(); ++k) {
        if (nextIsInGap())
            frame[k] = source[k];
    }
    if (nextIsInGap())
        frame.nyquist = source.nyquist;
}

void PV_BrickWall_next(Unit& unit, AnyFrame frame) { replaceBand(frame, SilentFrame(), unit.in0(kAfterOneChain)); }
void PV_BinWipe_next(Unit& unit, AnyFrame a, AnyFrame b) { replaceBand(a, b, unit.in0(kAfterTwoChains)); }
void PV_RectComb_next(Unit& unit, AnyFrame frame) { replaceComb(unit, kAfterOneChain, frame, SilentFrame()); }
void PV_RectComb2_next(Unit& unit, AnyFrame a, AnyFrame b) { replaceComb(unit, kAfterTwoChains, a, b); }

} // namespace

void defineWipes(UnitInterfaceTable& table) {
    definePV<PV_BrickWall_next>(table, "PV_BrickWall");
    definePV<PV_BinWipe_next>(table, "PV_BinWipe");
    definePV<PV_RectComb_next>(table, "PV_RectComb");
    definePV<PV_RectComb2_next>(table, "PV_RectComb2");
}

} // namespace zelkor::units
