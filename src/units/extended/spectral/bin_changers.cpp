// Phase-vocoder units that change the bins of one frame where they are.
#include "units/extended/spectral/chain.h"
#include "units/kit/local_random.h"

namespace zelkor::units {
namespace {

constexpr uint32_t kThreshold = kAfterOneChain;

/// `change(value, size)` gives each new magnitude. DC and Nyquist have a sign, which their size leaves out.
template <class Change>
void changeMagnitudes(PolarFrame frame, Change change) {
    // A bin's magnitude serves as its own size, so a negative one, which PV_MagNoise can leave in
    // a polar frame, lies below any positive limit.
    frame.dc = change(frame.dc, std::abs(frame.dc));
    frame.nyquist = change(frame.nyquist, std::abs(frame.nyquist));
    for (Polar& bin : frame.bins)
        bin.magnitude = change(bin.magnitude, bin.magnitude);
}

// A size equal to the limit stays, here and in PV_MagBelow: with a limit of 2, sizes 1, 2, 3
// become 0, 2, 3 here and 1, 2, 0 there.
void PV_MagAbove_next(Unit& unit, PolarFrame frame) {
    changeMagnitudes(frame,
                     [limit = unit.in0(kThreshold)](float value, float size) { return size < limit ? 0 : value; });
}

void PV_MagBelow_next(Unit& unit, PolarFrame frame) {
    changeMagnitudes(frame,
                     [limit = unit.in0(kThreshold)](float value, float size) { return size > limit ? 0 : value; });
}

void PV_MagClip_next(Unit& unit, PolarFrame frame) {
    changeMagnitudes(frame, [limit = unit.in0(kThreshold)](float value, float size) {
        // Only a negative DC or Nyquist is less than its size: with a limit of 2, a DC of -5
        // becomes -2.
        const float clipped = value < size ? -limit : limit;
        return size > limit ? clipped : value;
    });
}

void PV_MagSquared_next(Unit&, PolarFrame frame) {
    // The sign of DC and Nyquist is lost: -3 becomes 9.
    changeMagnitudes(frame, [](float value, float) { return value * value; });
}

void PV_MagNoise_next(Unit& unit, AnyFrame frame) {
    LocalRandom random(unit);
    for (AnyBin& bin : frame.bins) {
        // One gain serves the whole bin. In complex form both parts must take it, or the phase
        // would turn; in polar form the second part is the phase and stays.
        const float gain = RGen_NextSignedFloat(random);
        bin.first *= gain;
        if (frame.coord == Coord::complex)
            bin.second *= gain;
    }
    frame.dc *= RGen_NextSignedFloat(random);
    frame.nyquist *= RGen_NextSignedFloat(random);
}

/// It works upwards in place, so a neighbour below that has been cleared no longer counts.
void PV_LocalMax_next(Unit& unit, PolarFrame frame) {
    const float threshold = unit.in0(kThreshold);
    // Equal neighbours both count as peaks, since only a strictly larger one rules a bin out.
    const auto isPeak = [=](float size, float below, float above) {
        return !(threshold > size || below > size || above > size);
    };
    // Places outside the frame read as 0, which covers frames of one bin or none.
    const auto magnitude = [&](int32_t k) { return k >= 0 && k < frame.count() ? frame[k].magnitude : 0; };
    const auto keepIfPeak = [&](int32_t k, float below, float above) {
        if (!isPeak(frame[k].magnitude, below, above))
            frame[k].magnitude = 0;
    };
    // Taken before either can be cleared, so the first and last bins are still measured against
    // the original DC and Nyquist.
    const float dc = std::abs(frame.dc);
    const float nyquist = std::abs(frame.nyquist);
    const int32_t last = frame.count() - 1;

    if (!isPeak(dc, 0, magnitude(0)))
        frame.dc = 0;
    if (last >= 0)
        keepIfPeak(0, dc, magnitude(1));
    // With a threshold of 1, neighbours 5, 4, 3, 0 become 5, 0, 3, 0: the 4 falls to the 5, and
    // then no longer hides the 3.
    for (int32_t k = 1; k < last; ++k)
        keepIfPeak(k, frame[k - 1].magnitude, frame[k + 1].magnitude);
    // Nyquist is tested before the last bin, which might otherwise be cleared first. A lone bin is
    // tested twice, against DC above and against Nyquist below.
    if (!isPeak(nyquist, magnitude(last), 0))
        frame.nyquist = 0;
    if (last >= 0)
        keepIfPeak(last, magnitude(last - 1), nyquist);
}

struct PV_MagFreeze : Unit {
    enum Input { kFreeze = kAfterOneChain };

    BinMemory<float> magnitudes;
    float dc;
    float nyquist;
};

Outcome PV_MagFreeze_next(PV_MagFreeze& unit, PolarFrame frame) {
    // After a refusal the unit puts out -1 from then on and does not ask again. A frame of another
    // size passes unchanged and leaves the stored one alone.
    const Fit fit = unit.magnitudes.fit(unit, frame.count());
    if (fit == Fit::refused)
        failChainAllocation(unit, "PV_MagFreeze_next");
    if (!isUsable(fit))
        return outcomeOf(fit);

    // Fresh memory is uncleared, so the first frame is stored even when the freeze is already on,
    // and is then the one held.
    const bool frozen = fit != Fit::fresh && unit.in0(PV_MagFreeze::kFreeze) > 0;
    // Unfrozen, the store follows each frame; frozen, it replaces the frame's magnitudes while the
    // phases run on.
    const auto hold = [=](float& value, float& stored) { value = stored = frozen ? stored : value; };
    hold(frame.dc, unit.dc);
    hold(frame.nyquist, unit.nyquist);
    for (int32_t k = 0; k < frame.count(); ++k)
        hold(frame[k].magnitude, unit.magnitudes[k]);
    return Outcome::passed;
}

void PV_Conj_next(Unit&, ComplexFrame frame) {
    // Subtracting from 0 keeps a zero positive, where negation would give -0 and could flip a
    // phase of pi to -pi.
    for (Complex& bin : frame.bins)
        bin.im = 0 - bin.im;
}

void PV_PhaseShift90_next(Unit&, ComplexFrame frame) {
    // Multiplies by i: 1 + 2i becomes -2 + 1i. DC and Nyquist are single real numbers and stay as
    // they are.
    for (Complex& bin : frame.bins)
        bin = {-bin.im, bin.re};
}

void PV_PhaseShift270_next(Unit&, ComplexFrame frame) {
    for (Complex& bin : frame.bins)
        bin = {bin.im, -bin.re};
}

struct PV_PhaseShift : Unit {
    enum Input { kShift = kAfterOneChain, kIntegrate };

    // The sum of the shifts so far, kept within one turn of 0 so that it does not lose precision
    // as it grows. It moves once for each frame, and rests while integration is off.
    float accumulated;
};

void PV_PhaseShift_next(PV_PhaseShift& unit, PolarFrame frame) {
    float shift = unit.in0(PV_PhaseShift::kShift);
    if (toInt(unit.in0(PV_PhaseShift::kIntegrate)) > 0) {
        shift += unit.accumulated;
        // A NaN or an infinity would stay in the sum for ever.
        if (std::isfinite(shift))
            unit.accumulated = std::fmod(shift, static_cast<float>(kTwoPi));
    }
    for (Polar& bin : frame.bins)
        bin.phase += shift;
}

} // namespace

void defineBinChangers(UnitInterfaceTable& table) {
    definePV<PV_MagAbove_next>(table, "PV_MagAbove");
    definePV<PV_MagBelow_next>(table, "PV_MagBelow");
    definePV<PV_MagClip_next>(table, "PV_MagClip");
    definePV<PV_MagSquared_next>(table, "PV_MagSquared");
    definePV<PV_MagNoise_next>(table, "PV_MagNoise");
    definePV<PV_LocalMax_next>(table, "PV_LocalMax");
    // The one function here that returns an `Outcome`, since it can be refused memory; the others
    // count as passed.
    definePV<PV_MagFreeze_next>(table, "PV_MagFreeze");
    definePV<PV_Conj_next>(table, "PV_Conj");
    definePV<PV_PhaseShift90_next>(table, "PV_PhaseShift90");
    definePV<PV_PhaseShift270_next>(table, "PV_PhaseShift270");
    definePV<PV_PhaseShift_next>(table, "PV_PhaseShift");
}

} // namespace zelkor::units
