// In, InFeedback, InTrig and LagIn: one output for each bus that they read.
#include "units/core/io/buses.h"
#include "units/core/io/family.h"

namespace zelkor::units {
namespace {

// Copies values from the World's buses to a unit's outputs: channel 0 reads the bus that input 0
// names, and later channels the buses after it. The readers differ over a bus not written in this
// block. In at audio rate and InTrig disregard its old contents, In at control rate and LagIn
// still use them, and InFeedback leaves that to a tap for each channel.
constexpr uint32_t kBus = 0;

// Freshness is not asked about, so a value written in an earlier block still counts; a number that
// names no bus gives 0.
float controlValue(const Unit& unit, float number, uint32_t channel) {
    const Bus bus = controlBus(*unit.mWorld, number, channel);
    return bus ? *bus.samples : 0;
}

struct In : Unit {
    /// Only in a resampled synth, where all passes must agree on whether a bus is fresh.
    PoolArray<uint32_t> mFirstPassStamps;
};

template <class Pass>
void In_next_a(In& unit, int n) {
    const float number = unit.in0(kBus);
    for (uint32_t channel = 0; channel < unit.mNumOutputs; ++channel) {
        Bus bus = audioBus(*unit.mWorld, number, channel);
        if (bus && std::is_same_v<Pass, SubBlock>) {
            // A writer in the same synth may claim the bus during the first pass, and the second
            // would then find it fresh halfway through the block. Later passes therefore judge by
            // the stamp copied here. `bus` is a local copy, so pointing it at the saved stamp
            // leaves the World's own alone.
            if (isFirstPass(unit))
                unit.mFirstPassStamps[channel] = *bus.stamp;
            bus.stamp = &unit.mFirstPassStamps[channel];
        }
        readPass<Pass>(unit, bus && bus.isFresh() ? bus.samples : nullptr, unit.out(channel), n);
    }
}

void In_next_k(Unit& unit) {
    const float number = unit.in0(kBus);
    for (uint32_t channel = 0; channel < unit.mNumOutputs; ++channel)
        unit.out0(channel) = controlValue(unit, number, channel);
}

void In_Ctor(In& unit) {
    if (!unit.isAudio())
        return start<In_next_k>(unit);
    if (unit.mParent->isResampled() && !unit.mFirstPassStamps.allocate(*unit.mWorld, unit.mNumOutputs))
        return failAllocation(unit, "In_Ctor");
    byPass(unit, [&]<class Pass> { setWideCalc<In_next_a<Pass>>(unit); });
    computeFirstSample(unit);
}

struct InFeedback : Unit {
    static constexpr uint32_t kFewChannels = 8;

    // With 8 outputs the taps lie in the unit; with 9 the pool array holds all nine.
    std::span<FeedbackTap> taps() { return {mManyTaps.empty() ? mFewTaps : mManyTaps.data(), mNumOutputs}; }

    FeedbackTap mFewTaps[kFewChannels];
    PoolArray<FeedbackTap> mManyTaps;
    float mBusNumber = -1;
};

template <class Pass>
void InFeedback_next_a(InFeedback& unit, int n) {
    const float number = unit.in0(kBus);
    // What a tap remembers belongs to the old bus. A NaN number differs from itself, so it counts
    // as a move in every call.
    const bool moved = std::exchange(unit.mBusNumber, number) != number;
    for (uint32_t channel = 0; channel < unit.mNumOutputs; ++channel) {
        FeedbackTap& tap = unit.taps()[channel];
        if (moved)
            tap.forget();
        readPass<Pass>(unit, tap.samples(unit, audioBus(*unit.mWorld, number, channel)), unit.out(channel), n);
    }
}

void InFeedback_Ctor(InFeedback& unit) {
    if (unit.mNumOutputs > InFeedback::kFewChannels && !unit.mManyTaps.allocate(*unit.mWorld, unit.mNumOutputs))
        return failAllocation(unit, "InFeedback_Ctor");
    byPass(unit, [&]<class Pass> { start<InFeedback_next_a<Pass>>(unit); });
}

void InTrig_next_k(Unit& unit) {
    const float number = unit.in0(kBus);
    for (uint32_t channel = 0; channel < unit.mNumOutputs; ++channel) {
        const Bus bus = controlBus(*unit.mWorld, number, channel);
        // Later passes give 0, so one write to the bus triggers a resampled synth once and not
        // once for each pass.
        unit.out0(channel) = bus && bus.isFresh() && isFirstPass(unit) ? *bus.samples : 0;
    }
}

void InTrig_Ctor(Unit& unit) { unit.isAudio() ? silence(unit) : start<InTrig_next_k>(unit); }

struct LagIn : Unit {
    enum Input { kLagTime = kBus + 1 };
    static constexpr uint32_t kMaxChannels = 16;

    BlockLag mLags[kMaxChannels];
};

void LagIn_next_k(LagIn& unit) {
    const float number = unit.in0(kBus);
    for (uint32_t channel = 0; channel < unit.mNumOutputs; ++channel) {
        const bool lagged = channel < LagIn::kMaxChannels;
        unit.out0(channel) = lagged ? unit.mLags[channel].follow(unit, controlValue(unit, number, channel)) : 0;
    }
}

void LagIn_Ctor(LagIn& unit) {
    const float number = unit.in0(kBus);
    BlockLag lag{};
    lag.setTime(*unit.mWorld, unit.in0(LagIn::kLagTime));
    silence(unit);
    // `silence` has run first, so outputs past the sixteenth stay at 0. Each lag starts on its
    // bus's present value instead of gliding there from 0.
    for (uint32_t channel = 0; channel < std::min(unit.mNumOutputs, LagIn::kMaxChannels); ++channel) {
        unit.out0(channel) = lag.lagged = controlValue(unit, number, channel);
        unit.mLags[channel] = lag;
    }
    setCalc<LagIn_next_k>(unit);
}

} // namespace

void defineBusReaders(UnitInterfaceTable& table) {
    defineUnit<In, In_Ctor>(table, "In", kEveryOutput);
    defineUnit<InFeedback, InFeedback_Ctor>(table, "InFeedback", kEveryOutput);
    defineUnit<Unit, InTrig_Ctor>(table, "InTrig", kEveryOutput);
    defineUnit<LagIn, LagIn_Ctor>(table, "LagIn", kEveryOutput);
}

} // namespace zelkor::units
