// ScopeOut and ScopeOut2 show signals to a client: through a buffer, and through one of the host's taps.
#include "units/filters_delays/delays/family.h"

namespace zelkor::units {
namespace {

struct ScopeOut : Unit {
    enum Input { kBuffer, kFirstSignal };

    int64_t mFrame;      ///< Where the next block goes; at the start again once this is past the end.
    int64_t mFrameCount; ///< Since the buffer's write count was last raised.
};

void writeFrames(ScopeOut& unit, const SndBuf& buffer, SndBufUpdates& updates, int n) {
    if (unit.mFrame >= buffer.frames)
        unit.mFrame = 0;
    for (int channel = 0; channel < buffer.channels; ++channel) {
        const Signal in = unit.signal(ScopeOut::kFirstSignal + channel);
        int64_t frame = unit.mFrame;
        for (int i = 0; i < n; ++i, frame = frame + 1 < buffer.frames ? frame + 1 : 0)
            buffer.data[frame * buffer.channels + channel] = in[i];
    }
    unit.mFrame += n;
    unit.mFrameCount += n;
    if (unit.mFrameCount >= buffer.frames) {
        unit.mFrameCount = 0;
        ++updates.writes;
    }
}

/// A client cannot see a local buffer, so only the World's will do. Nothing in the server raises a buffer's read count,
/// so the ring is written whatever its two counts say: waiting for them to agree would stop it for good as soon as a
/// command had installed the buffer.
void ScopeOut_next(ScopeOut& unit, int n) {
    const World& world = *unit.mWorld;
    const float number = unit.in0(ScopeOut::kBuffer);
    const auto slot = saturate<uint32_t>(number);
    if (!(number >= 0) || slot >= world.mNumBuffers || !world.mBuffers[slot].data)
        unit.mFrame = 0;
    else if (fillsEveryChannel(unit, inputsFrom(unit, ScopeOut::kFirstSignal), world.mBuffers[slot]))
        writeFrames(unit, world.mBuffers[slot], world.mBufferUpdates[slot], n);
    else
        unit.mDone = true;
    services(unit).clearUnitOutputs(unit, n);
}

struct ScopeOut2 : Unit {
    enum Input { kIndex, kMaxFrames, kScopeFrames, kFirstSignal };
    static constexpr uint32_t kMaxChannels = 16;

    ~ScopeOut2() {
        if (mHandle.slot)
            services(*mWorld).releaseScopeBuffer(*mWorld, mHandle);
    }

    ScopeBufferHandle mHandle;
    uint32_t mChannels;
    /// The host takes all channels at once, and more of them may be slower than audio rate than `Unit::in` can spread.
    PoolArray<float> mHeldBlocks;
};

void ScopeOut2_next(ScopeOut2& unit, int n) {
    if (!unit.mHandle.slot) {
        World_CountScopeMiss(*unit.mWorld);
        return services(unit).clearUnitOutputs(unit, n);
    }
    const float* channels[ScopeOut2::kMaxChannels];
    float* held = unit.mHeldBlocks.data();
    for (uint32_t channel = 0; channel < unit.mChannels; ++channel) {
        const uint32_t input = ScopeOut2::kFirstSignal + channel;
        channels[channel] = unit.isAudioIn(input) ? unit.in(input) : held;
        if (!unit.isAudioIn(input))
            held = std::fill_n(held, n, unit.in0(input));
    }
    if (unit.mChannels > 0)
        services(unit).pushScopeBuffer(*unit.mWorld, unit.mHandle, {channels, unit.mChannels}, n);
    services(unit).clearUnitOutputs(unit, n);
}

void ScopeOut2_Ctor(ScopeOut2& unit) {
    const int32_t index = toInt(unit.in0(ScopeOut2::kIndex));
    const int32_t signals = inputsFrom(unit, ScopeOut2::kFirstSignal);
    silence(unit);
    if (!services(unit).getScopeBuffer(*unit.mWorld, index, signals, unit.mHandle))
        return services(unit).print(
            *unit.mWorld, "ScopeOut2: Requested scope buffer unavailable! (index: %d, channels: %d)\n", index, signals);

    unit.mChannels = std::min(static_cast<uint32_t>(signals), ScopeOut2::kMaxChannels);
    if (unit.mHandle.channels > 0)
        unit.mChannels = std::min(unit.mChannels, unit.mHandle.channels);
    size_t held = 0;
    for (uint32_t channel = 0; channel < unit.mChannels; ++channel)
        held += !unit.isAudioIn(ScopeOut2::kFirstSignal + channel);
    if (!unit.mHeldBlocks.allocateUncleared(*unit.mWorld, held * unit.mBlockLength))
        return failAllocation(unit, "ScopeOut2_Ctor");
    setCalc<ScopeOut2_next>(unit);
}

} // namespace

void defineScopes(UnitInterfaceTable& table) {
    defineUnit<ScopeOut, setCalc<ScopeOut_next>>(table, "ScopeOut", kEveryOutput);
    defineUnit<ScopeOut2, ScopeOut2_Ctor>(table, "ScopeOut2", kEveryOutput);
}

} // namespace zelkor::units
