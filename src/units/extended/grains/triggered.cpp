// GrainIn, GrainSin, GrainFM and GrainBuf: a grain for each trigger, panned over the outputs. They differ in the source
// of a grain's samples:
//
//     enum Input { ..., kPan, kEnvelope, kMaxGrains };
//     std::optional<float> start(unit, read)   reads its inputs, in an order that demand-rate ones can tell, and gives
//                                              the duration, or nothing to refuse the grain
//     void play(unit, use)                     calls use(next), where next(i) is its sample for position i of the block
#include "units/extended/grains/grain_engine.h"
#include "units/kit/buffers.h"
#include "units/kit/demand.h"
#include "units/kit/wavetable.h"

#include <optional>

namespace zelkor::units {
namespace {

// These two inputs come first for every source, and each source numbers its own from kDuration +
// 1. The later ones therefore differ in place: kPan is 3 for InputSource but 5 for FMSource, so
// shared code must go through Source::kPan.
enum CommonInput { kTrigger, kDuration };

struct InputSource {
    enum Input { kSignal = kDuration + 1, kPan, kEnvelope, kMaxGrains };
    static constexpr const char* kAllocatorName = "GrainIn_next_k";

    std::optional<float> start(const Unit&, auto read) { return read(kDuration); }

    // The source keeps no state of its own: all grains read the same input block, and only their
    // envelopes and pans set them apart.
    void play(const Unit& unit, auto use) {
        use([in = unit.signal(kSignal)](int i) { return in[i]; });
    }
};

double unitsPerHz(const Unit& unit) { return hzFactor(kSineSize, unit.mRate->sampleDur); }

struct SineSource {
    enum Input { kFrequency = kDuration + 1, kPan, kEnvelope, kMaxGrains };
    static constexpr const char* kAllocatorName = "GrainSin_next_k";

    std::optional<float> start(const Unit& unit, auto read) {
        step = toPhase(read(kFrequency) * unitsPerHz(unit));
        return read(kDuration);
    }

    // The exchange returns the phase before the step, so a grain's first sample lies at its
    // starting phase.
    float next() { return SineWavetable()(std::exchange(phase, phase + step)); }

    void play(const Unit&, auto use) {
        use([this](int) { return next(); });
    }

    Phase phase, step;
};

struct FMSource {
    enum Input { kCarrier = kDuration + 1, kModulator, kIndex, kPan, kEnvelope, kMaxGrains };
    static constexpr const char* kAllocatorName = "GrainFM_next_k";

    std::optional<float> start(const Unit& unit, auto read) {
        // Pulled first although it is returned last. Moving this read would change which values
        // demand-rate inputs that share a source hand out.
        const float duration = read(kDuration);
        frequency = read(kCarrier);
        const float modulatorFrequency = read(kModulator);
        modulator.step = toPhase(modulatorFrequency * unitsPerHz(unit));
        // In Hz: an index of 2 with a modulator at 100 Hz gives 200, so a carrier at 440 Hz swings
        // between 240 and 640.
        deviation = read(kIndex) * modulatorFrequency;
        return duration;
    }

    void play(const Unit& unit, auto use) {
        use([this, scale = unitsPerHz(unit)](int) {
            // The carrier's step is made anew for each sample from the modulator's output, which
            // is why start() leaves it unset.
            carrier.step = toPhase((modulator.next() * deviation + frequency) * scale);
            return carrier.next();
        });
    }

    SineSource carrier, modulator;
    float frequency, deviation;
};

struct BufferSource {
    enum Input { kBuffer = kDuration + 1, kRate, kPosition, kInterpolation, kPan, kEnvelope, kMaxGrains };
    static constexpr const char* kAllocatorName = "GrainBuf_Ctor";

    // Asked when a grain starts and again in each block, because the grain keeps only a pointer
    // and the buffer behind it can change while the grain sounds.
    bool isPlayable() const { return buffer->data && buffer->channels == 1; }

    std::optional<float> start(const Unit& unit, auto read) {
        buffer = &ReadBuffer().get(unit, read(kBuffer));
        // Returning here leaves the remaining inputs unpulled, so demand-rate ones do not move on
        // for a refused grain.
        if (!isPlayable())
            return {};
        playhead.step = Playhead::stepFor(unit, *buffer, read(kRate));
        // The input is a fraction of the buffer: 0.25 in 1000 frames starts at frame 250.
        playhead.position = read(kPosition) * static_cast<float>(buffer->frames);
        if (!std::isfinite(playhead.position))
            return {};
        const float duration = read(kDuration);
        playhead.interpolation = toInt(read(kInterpolation));
        return duration;
    }

    void play(const Unit&, auto use) {
        // The playhead chooses the interpolation once, outside the sample loop. The inner lambda
        // drops the block index, since a buffer is read by the playhead's own position.
        playhead.play(*buffer, 0, [&](auto next) { use([&](int) { return next(); }); });
    }

    const SndBuf* buffer;
    Playhead playhead;
};

template <class Source>
struct Grain {
    void sound(const Unit& unit, int first, int end) {
        float* one = unit.out(pan.first);
        float* other = unit.mNumOutputs > 1 ? unit.out(pan.second) : nullptr;
        Source now = source;
        now.play(unit, [&](auto next) {
            envelope.run(first, end, [&, gains = pan](int i, float level) {
                const float sample = next(i) * level;
                // Grains are mixed by adding, which relies on Granulator_next having cleared the
                // outputs first.
                one[i] += sample * gains.firstGain;
                if (other)
                    other[i] += sample * gains.secondGain;
            });
        });
        // The samples were made from a copy; without this the next block would repeat the phases
        // or positions of this one.
        source = now;
    }

    GrainFate advance(const Unit& unit, int n) {
        constexpr bool kFromBuffer = std::is_same_v<Source, BufferSource>;
        if constexpr (kFromBuffer) {
            // A grain whose buffer has become unplayable grows older in silence: with 100 samples
            // left and blocks of 64 it continues at 36 and ends at -28. This comes before the
            // envelope test, so such a grain does not hold up those after it.
            if (!source.isPlayable())
                return (envelope.remaining -= n) > 0 ? GrainFate::continues : GrainFate::ends;
        }
        if (!envelope.isUsable())
            return GrainFate::waits;
        // A grain from a buffer keeps its slot for one more block after its last sample.
        const int32_t before = envelope.remaining;
        sound(unit, 0, n);
        // With 40 samples left and a block of 64, a buffer grain has 0 left afterwards but still
        // continues, because 40 is tested. The next block finds 0 and ends it.
        return (kFromBuffer ? before : envelope.remaining) > 0 ? GrainFate::continues : GrainFate::ends;
    }

    GrainEnvelope envelope;
    GrainPan pan;
    // The braces give the source its starting values. SineSource::start sets the step but not the
    // phase, and depends on them.
    Source source{};
};

template <class Source>
struct Granulator : Unit {
    PoolArray<Grain<Source>> mSlots;
    // A view into mSlots, so it is set only after the slots have been allocated.
    GrainList<Grain<Source>> mGrains;
    EdgeDetector mTrigger;
    RateLimiter mFullRefusals = grainRefusalLog();
    RateLimiter mEnvelopeRefusals = grainRefusalLog();
};

template <class Source>
void startGrain(Granulator<Source>& unit, int offset, int n) {
    World& world = *unit.mWorld;
    // Tested before any input is pulled, so a trigger that finds no room leaves demand-rate inputs
    // where they are.
    if (unit.mGrains.isFull()) {
        if (unit.mFullRefusals.admit())
            services(world).print(world, "Too many grains!\n");
        return;
    }

    const auto read = [&](uint32_t input) { return Unit_PullInput(unit, input, offset + 1); };
    const float envelopeNumber = read(Source::kEnvelope);
    // The number must pass this before bufferFor uses it as an index.
    if (!checkEnvelopeNumber(world, envelopeNumber, unit.mEnvelopeRefusals))
        return;
    const SndBuf* envelope = GrainEnvelope::bufferFor(world, envelopeNumber);
    // Must come before the GrainEnvelope is made, whose constructor reads the buffer's first
    // value.
    if (!GrainEnvelope::isUsable(envelope))
        return;

    Grain<Source> grain;
    const std::optional<float> duration = grain.source.start(unit, read);
    if (!duration)
        return;
    grain.envelope = GrainEnvelope(envelope, std::max(kShortestGrain, *duration * unit.mRate->sampleRate));
    grain.pan = grainPan(read(Source::kPan), unit.mNumOutputs);
    // The grain sounds from its trigger to the end of the block before it is listed. A grain of 4
    // samples triggered at position 60 of 64 is thus finished here, and add() gives it no slot.
    grain.sound(unit, offset, n);
    unit.mGrains.add(grain);
}

template <class Source>
void Granulator_next(Granulator<Source>& unit, int n) {
    services(unit).clearUnitOutputs(unit, n);
    // Older grains go first; a grain started below has already sounded in this block and must not
    // be advanced again.
    unit.mGrains.advance([&](Grain<Source>& grain) { return grain.advance(unit, n); });

    const Signal trigger = unit.signal(kTrigger);
    // A trigger that is not at audio rate is tested once per block, and its grain starts at
    // position 0.
    for (int i = 0, count = unit.isAudioIn(kTrigger) ? n : 1; i < count; ++i)
        if (unit.mTrigger.rises(trigger[i]))
            startGrain(unit, i, n);
}

template <class Source>
void Granulator_Ctor(Granulator<Source>& unit) {
    // The slots can stay uncleared because the list writes a whole grain into a slot before it
    // reads it. The input is read only here, so later changes to it have no effect.
    if (!unit.mSlots.allocateUncleared(*unit.mWorld, std::max(toInt(unit.in0(Source::kMaxGrains)), 1)))
        return failAllocation(unit, Source::kAllocatorName);
    unit.mGrains = GrainList<Grain<Source>>({unit.mSlots.data(), unit.mSlots.size()});
    // Only a buffer's interpolation gains from wider vectors; the other sources measured slower with them.
    if constexpr (std::is_same_v<Source, BufferSource>)
        setWideCalc<Granulator_next<Source>>(unit);
    else
        setCalc<Granulator_next<Source>>(unit);
    computeFirstSample(unit);
}

template <class Source>
void defineGranulator(UnitInterfaceTable& table, std::string_view name) {
    // The buffers must be separate, because Granulator_next clears its outputs before it reads the
    // trigger and the signal.
    defineUnit<Granulator<Source>, Granulator_Ctor<Source>>(table, name, Buffers::separate, kEveryOutput);
}

} // namespace

void defineTriggeredGrains(UnitInterfaceTable& table) {
    defineGranulator<InputSource>(table, "GrainIn");
    defineGranulator<SineSource>(table, "GrainSin");
    defineGranulator<FMSource>(table, "GrainFM");
    defineGranulator<BufferSource>(table, "GrainBuf");
}

} // namespace zelkor::units
