// LocalOut and LocalIn: feedback within one synth. Local buses run at the synth's own rate and are stamped in each
// pass.
#include "units/core/io/family.h"

namespace zelkor::units {
namespace {

struct LocalBusUnit : Unit {
    /// False, with a log line, when the synth has fewer local buses of the unit's rate than `channels`.
    bool connect(const char* name, uint32_t channels) {
        mBuses = isAudio() ? mParent->mLocalAudioBuses : mParent->mLocalControlBuses;
        if (channels <= mBuses.mCount)
            return true;
        if (mBuses.mCount == 0)
            services(*mWorld).print(
                *mWorld,
                "ERROR: %s: Synth without local %s buses. This SynthDef has probably been created  with an "
                "older Korvalen version. Please recreate it with a recent version.\n",
                name, isAudio() ? "audio" : "control");
        else
            services(*mWorld).print(*mWorld, "ERROR: %s: channel count (%d) out of range.\n", name, channels);
        return false;
    }

    float* bus(uint32_t channel) const { return mBuses.mSamples + size_t{channel} * mBlockLength; }
    uint32_t now() const { return mWorld->mBlockCounter * mParent->mNumSubBlocks + mParent->mSubBlock; }

    /// Written in this pass or in the one before.
    bool isRecent(uint32_t channel) const {
        const uint64_t stamp = mBuses.mStamps[channel];
        return stamp != LocalBuses::kNeverWritten && now() - static_cast<uint32_t>(stamp) <= 1;
    }

    LocalBuses mBuses;
};

void LocalOut_next(LocalBusUnit& unit, int n) {
    const uint32_t now = unit.now();
    for (uint32_t channel = 0; channel < unit.mNumInputs; ++channel) {
        const float* in = unit.in(channel);
        float* bus = unit.bus(channel);
        if (std::exchange(unit.mBuses.mStamps[channel], now) == now)
            fillBlock(bus, n, [=](int i) { return bus[i] + in[i]; });
        else
            copyFloats(n, bus, in);
    }
}

void LocalOut_Ctor(LocalBusUnit& unit) {
    if (unit.connect("LocalOut", unit.mNumInputs))
        setCalc<LocalOut_next>(unit);
}

/// Each input is the default of its channel.
void LocalIn_next(LocalBusUnit& unit, int n) {
    for (uint32_t channel = 0; channel < unit.mNumOutputs; ++channel) {
        if (unit.isRecent(channel))
            copyFloats(n, unit.out(channel), unit.bus(channel));
        else
            std::fill_n(unit.out(channel), n, unit.in0(channel));
    }
}

void LocalIn_Ctor(LocalBusUnit& unit) {
    unit.connect("LocalIn", unit.mNumOutputs) ? start<LocalIn_next>(unit) : silence(unit);
}

} // namespace

void defineLocalBusUnits(UnitInterfaceTable& table) {
    defineUnit<LocalBusUnit, LocalOut_Ctor>(table, "LocalOut", Writes{0});
    // A channel's default is read after the channels before it have been written.
    defineUnit<LocalBusUnit, LocalIn_Ctor>(table, "LocalIn", Buffers::separate, kEveryOutput);
}

} // namespace zelkor::units
