// Warp1: time stretching. Each channel of a buffer is played as its own stream of overlapping grains, which start
// wherever a pointer stands.
#include "units/extended/grains/grain_engine.h"
#include "units/kit/buffers.h"
#include "units/kit/demand.h"

namespace zelkor::units {
namespace {

struct Warp1Grain {
    template <class Position>
    void sound(const Unit& unit, const SndBuf& buffer, int channel, int first, int end) {
        playhead.play<Position>(buffer, channel, [&, out = unit.out(channel)](auto next) {
            // next() is called only for samples that sound, so the playhead moves exactly as far
            // as the envelope.
            envelope.run(first, end, [&](int i, float level) { out[i] += next() * level; });
        });
    }

    GrainEnvelope envelope;
    Playhead playhead;
};

struct Stream {
    GrainList<Warp1Grain> grains;
    // Starting at 1 makes the first grain begin on the first sample of the first block.
    int32_t countdown = 1; ///< To the next grain, in samples; never below 1.
};

struct Warp1 : Unit {
    enum Input { kBuffer, kPointer, kFrequencyScale, kWindowSize, kEnvelope, kOverlaps, kRandomness, kInterpolation };
    static constexpr uint32_t kMostChannels = 16;
    static constexpr size_t kSlotsPerChannel = 64;

    // Outputs beyond this limit have no stream and stay silent.
    uint32_t channels() const { return std::min(mNumOutputs, kMostChannels); }

    ReadBuffer mBuffer;
    Stream mStreams[kMostChannels];
    /// All the grains lie in the record, so the unit takes no memory of its own.
    Warp1Grain mSlots[kMostChannels * kSlotsPerChannel];
    RateLimiter mEnvelopeRefusals = grainRefusalLog();
};

/// Starts the grain that is due at `offset` and sets the countdown to the next. False when the channel is to start no
/// more in this block.
bool startGrain(Warp1& unit, const SndBuf& buffer, int channel, int offset, int n) {
    Stream& stream = unit.mStreams[channel];
    // Set before the test for room: when the list is full, runStream returns with the countdown
    // still at 1, and the start is tried again at the first sample of the next block.
    stream.countdown = 1;
    if (stream.grains.isFull())
        return false;

    const auto read = [&](uint32_t input) { return Unit_PullInput(unit, input, offset + 1); };
    const float overlaps = read(Warp1::kOverlaps);
    const double window = static_cast<float>(read(Warp1::kWindowSize) * unit.mRate->sampleRate);
    // Drawn for every grain, even at randomness 0, so the generator moves on at the same pace
    // whatever that input is.
    const double draw = RGen_NextSignedFloat(randomOf(unit));
    // With a window of 4800 samples, randomness 0.5 and a draw of -0.2, the length is 4800 - 480 =
    // 4320.
    const auto length =
        static_cast<float>(std::max(kShortestGrain, std::floor(read(Warp1::kRandomness) * draw * window + window)));
    // A length of 4320 with 8 overlaps puts the next grain 540 samples later. The lower bound of 1
    // keeps the loop in runStream moving forward.
    stream.countdown = std::max(toInt(length / overlaps), 1);

    Playhead playhead;
    playhead.step = Playhead::stepFor(unit, buffer, read(Warp1::kFrequencyScale));
    playhead.position = static_cast<float>(buffer.frames) * read(Warp1::kPointer);
    playhead.interpolation = toInt(read(Warp1::kInterpolation));

    const auto envelopeNumber = static_cast<float>(toInt(read(Warp1::kEnvelope)));
    if (!checkEnvelopeNumber(*unit.mWorld, envelopeNumber, unit.mEnvelopeRefusals))
        return false;
    // An envelope buffer without data only skips this grain; the result is still true and the
    // stream keeps its timing.
    if (const SndBuf* envelope = GrainEnvelope::bufferFor(*unit.mWorld, envelopeNumber);
        GrainEnvelope::isUsable(envelope)) {
        Warp1Grain grain{GrainEnvelope(envelope, length), playhead};
        // The first block of a grain steps its position in float and the later ones in double, so
        // changing either type shifts the samples read by rounding.
        grain.sound<float>(unit, buffer, channel, offset, n);
        stream.grains.add(grain);
    }
    return true;
}

void runStream(Warp1& unit, const SndBuf& buffer, int channel, int n) {
    Stream& stream = unit.mStreams[channel];
    stream.grains.advance([&](Warp1Grain& grain) {
        if (!grain.envelope.isUsable())
            return GrainFate::waits;
        grain.sound<double>(unit, buffer, channel, 0, n);
        return grain.envelope.remaining > 0 ? GrainFate::continues : GrainFate::ends;
    });

    int counted = 0;
    // With a block of 64, a countdown of 10 and grains 30 apart, grains start at offsets 9 and 39.
    // Then counted is 40, and 30 no longer fits into the 24 samples left.
    while (stream.countdown <= n - counted) {
        counted += stream.countdown;
        if (!startGrain(unit, buffer, channel, counted - 1, n))
            return;
    }
    // In that example 30 - 24 leaves 6, which is offset 5 of the next block and again 30 samples
    // after the last start.
    stream.countdown -= n - counted;
}

void Warp1_next(Warp1& unit, int n) {
    services(unit).clearUnitOutputs(unit, n);
    const SndBuf& buffer = unit.mBuffer.get(unit, unit.in0(Warp1::kBuffer));
    // Each output plays the buffer channel of the same number, so the buffer needs at least as
    // many channels as there are outputs. Until it has them the outputs stay cleared, and grains
    // and countdowns stand still.
    if (!buffer.data || unit.mNumOutputs > static_cast<uint32_t>(buffer.channels)) {
        unit.mDone = true;
        return;
    }
    for (uint32_t channel = 0; channel < unit.channels(); ++channel)
        runStream(unit, buffer, static_cast<int>(channel), n);
}

void Warp1_Ctor(Warp1& unit) {
    // Each channel gets its own stretch of the slots: channel 2 has 128 to 191. A crowded channel
    // therefore cannot take room from another.
    for (uint32_t channel = 0; channel < unit.channels(); ++channel)
        unit.mStreams[channel].grains =
            GrainList<Warp1Grain>({&unit.mSlots[channel * Warp1::kSlotsPerChannel], Warp1::kSlotsPerChannel});
    // The first output sample is simply silence; no grain is started during construction.
    services(unit).clearUnitOutputs(unit, 1);
    setWideCalc<Warp1_next>(unit);
}

} // namespace

void defineWarp(UnitInterfaceTable& table) {
    defineUnit<Warp1, Warp1_Ctor>(table, "Warp1", Buffers::separate, kEveryOutput);
}

} // namespace zelkor::units
