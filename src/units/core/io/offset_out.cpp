// OffsetOut: an Out that starts on the very sample at which its synth was made. It delays the synth by that offset, so
// the end of each block is saved for the start of the next.
#include "units/core/io/buses.h"
#include "units/core/io/family.h"

namespace zelkor::units {
namespace {

struct OffsetOut : Unit {
    enum Input { kBus, kFirstChannel };

    /// The last samples are still to be heard when the synth ends.
    ~OffsetOut() {
        if (!mHasRun || mSaved.empty())
            return;
        for (uint32_t channel = 0; channel < channels(); ++channel)
            if (const Bus bus = audioBusToWrite(*mWorld, mBusNumber, channel))
                playSaved(bus, channel);
    }

    uint32_t channels() const { return channelsFrom(*this, kFirstChannel); }
    int offset() const { return mParent->mSampleOffset; }
    float* saved(uint32_t channel) const { return mSaved.data() + size_t{channel} * offset(); }

    void playSaved(Bus bus, uint32_t channel) const {
        if (bus.claim())
            std::fill_n(bus.samples, mWorld->mBlockSize, 0.0f);
        fillBlock(bus.samples, offset(), [bus, tail = saved(channel)](int i) { return bus.samples[i] + tail[i]; });
    }

    PoolArray<float> mSaved;
    float mBusNumber;
    bool mHasRun;
};

template <class Pass>
void OffsetOut_next_a(OffsetOut& unit, int n) {
    const Pass pass(unit, n);
    const int start = pass.first + unit.offset();
    const int beyond = unit.mWorld->mBlockSize - start; // the first of the pass's samples that is for the next block
    const int inBlock = std::clamp(beyond, 0, pass.size);
    unit.mBusNumber = unit.in0(OffsetOut::kBus);
    unit.mHasRun = true;

    for (uint32_t channel = 0; channel < unit.channels(); ++channel) {
        const float* in = unit.in(OffsetOut::kFirstChannel + channel);
        if (const Bus bus = audioBusToWrite(*unit.mWorld, unit.mBusNumber, channel)) {
            if (isFirstPass(unit))
                unit.playSaved(bus, channel);
            float* samples = bus.samples + std::min(start, unit.mWorld->mBlockSize);
            fillBlock(samples, inBlock, [&](int k) { return samples[k] + in[pass.synthSample(k)]; });
        }
        float* saved = unit.saved(channel);
        for (int k = inBlock; k < pass.size; ++k)
            saved[k - beyond] = in[pass.synthSample(k)];
    }
}

void OffsetOut_Ctor(OffsetOut& unit) {
    if (!unit.isAudio())
        return;
    if (!unit.mSaved.allocate(*unit.mWorld, size_t{unit.channels()} * unit.offset()))
        return failAllocation(unit, "OffsetOut_Ctor");
    byPass(unit, [&]<class Pass> { setWideCalc<OffsetOut_next_a<Pass>>(unit); });
}

} // namespace

void defineOffsetOut(UnitInterfaceTable& table) {
    defineUnit<OffsetOut, OffsetOut_Ctor>(table, "OffsetOut", Writes{0});
}

} // namespace zelkor::units
