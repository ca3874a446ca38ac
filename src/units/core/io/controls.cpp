// The units that bring a synth's controls into its graph. Output i is the control at the special index plus i.
#include "units/core/io/buses.h"
#include "units/core/io/family.h"

namespace zelkor::units {
namespace {

struct ControlUnit : Unit {
    /// False, with the unit silenced, when the synth does not have all of them.
    bool findControls(const char* constructorName, bool wellFormed = true) {
        if (!wellFormed || mSpecialIndex < 0 || size_t{mNumOutputs} + mSpecialIndex > mParent->mControls.size()) {
            failTooFew(*this, constructorName, "controls");
            return false;
        }
        mControls = mParent->mControls.data() + mSpecialIndex;
        return true;
    }

    Control* mControls;
};

void Control_next_k(ControlUnit& unit) {
    for (uint32_t i = 0; i < unit.mNumOutputs; ++i)
        *unit.mOutBuf[i] = *unit.mControls[i].mSource;
}

void Control_Ctor(ControlUnit& unit) {
    if (unit.findControls("Control_Ctor"))
        start<Control_next_k>(unit);
}

void TrigControl_next_k(ControlUnit& unit) {
    for (uint32_t i = 0; i < unit.mNumOutputs; ++i) {
        unit.out0(i) = *unit.mControls[i].mSource;
        unit.mControls[i].mValue = 0;
    }
}

void TrigControl_Ctor(ControlUnit& unit) {
    if (!unit.findControls("TrigControl_Ctor"))
        return;
    // The first value is left for the first block, where the units that follow can see it rise.
    services(unit).clearUnitOutputs(unit, 1);
    setCalc<TrigControl_next_k>(unit);
}

/// Each input is the lag time of its output.
struct LagControl : ControlUnit {
    PoolArray<BlockLag> mLags;
};

void LagControl_next_k(LagControl& unit) {
    for (uint32_t i = 0; i < unit.mNumOutputs; ++i)
        unit.out0(i) = unit.mLags[i].follow(unit, *unit.mControls[i].mSource);
}

void LagControl_Ctor(LagControl& unit) {
    if (!unit.findControls("LagControl_Ctor", unit.mNumInputs == unit.mNumOutputs))
        return;
    if (!unit.mLags.allocate(*unit.mWorld, unit.mNumOutputs))
        return failAllocation(unit, "LagControl_Ctor");
    for (uint32_t i = 0; i < unit.mNumOutputs; ++i) {
        unit.mLags[i].setTime(*unit.mWorld, unit.in0(i));
        unit.mLags[i].lagged = *unit.mControls[i].mSource;
    }
    start<LagControl_next_k>(unit);
}

struct AudioControl : ControlUnit {
    struct Channel {
        float previous; ///< Where the ramp to a control bus's value has got to.
        FeedbackTap tap;
    };

    PoolArray<Channel> mChannels;
    const float* mFirstInput; ///< Tells when the controls have been mapped anew.
};

void rampToBus(const Unit& unit, float& previous, float target, float* out, int n, WholeBlock) {
    Ramp<> ramp(unit, previous, target);
    if (!rampAsProducts(ramp, n, [&](auto at) { fillBlock(out, n, at); })) {
        for (int i = 0; i < n; ++i)
            out[i] = ramp.useThenStep();
    }
    previous = ramp.reachedOr(target);
}

/// The ramp runs over the World's block, in the World's steps.
void rampToBus(const Unit& unit, float& previous, float target, float* out, int n, const SubBlock& pass) {
    const auto slope = static_cast<float>((target - previous) * unit.mWorld->mAudioRate.slopeFactor);
    for (int i = 0; i < n; ++i)
        out[i] = static_cast<float>(pass.worldSample(i)) * slope + previous;
    if (isLastPass(unit))
        previous = target;
}

template <class Pass>
void AudioControl_next(AudioControl& unit, int n) {
    const bool remapped = std::exchange(unit.mFirstInput, unit.mControls[0].mSource) != unit.mControls[0].mSource;
    for (uint32_t i = 0; i < unit.mNumOutputs; ++i) {
        const Control& control = unit.mControls[i];
        auto& [previous, tap] = unit.mChannels[i];
        if (remapped)
            tap.forget();
        switch (control.mMap) {
        case ControlMap::none: std::fill_n(unit.out(i), n, control.mValue); break;
        case ControlMap::controlBus: rampToBus(unit, previous, *control.mSource, unit.out(i), n, Pass(unit, n)); break;
        case ControlMap::audioBus:
            readPass<Pass>(unit, tap.samples(unit, audioBus(*unit.mWorld, control.mBus)), unit.out(i), n);
            break;
        }
    }
}

void AudioControl_Ctor(AudioControl& unit) {
    if (!unit.findControls("AudioControl_Ctor") || unit.mNumOutputs == 0)
        return;
    if (!unit.mChannels.allocate(*unit.mWorld, unit.mNumOutputs))
        return failAllocation(unit, "AudioControl_Ctor");
    for (uint32_t i = 0; i < unit.mNumOutputs; ++i)
        unit.mChannels[i].previous = *unit.mControls[i].mSource;
    byPass(unit, [&]<class Pass> { start<AudioControl_next<Pass>>(unit); });
}

} // namespace

void defineControlUnits(UnitInterfaceTable& table) {
    using enum Folding::Controls;
    defineUnit<ControlUnit, Control_Ctor>(table, "Control", kEveryOutput, Folding{.controls = copies}, kOwnReach);
    defineUnit<ControlUnit, TrigControl_Ctor>(table, "TrigControl", kEveryOutput, Folding{.controls = clears});
    defineUnit<LagControl, LagControl_Ctor>(table, "LagControl", kEveryOutput);
    defineUnit<AudioControl, AudioControl_Ctor>(table, "AudioControl", kEveryOutput);
}

} // namespace zelkor::units
