// GrainTap: overlapping grains from a delay line that another unit writes into a buffer, one sample for each sample.
#include "units/filters_delays/delays/delay_line.h"
#include "units/filters_delays/delays/family.h"
#include "units/kit/buffers.h"

namespace zelkor::units {
namespace {

constexpr int kGrainTapMaxGrains = 32;
constexpr float kShortestGrain = 4; // samples
constexpr float kLeastOverlap = 0.0001f;

struct GrainTapGrain {
    float delay; ///< In samples behind the write position.
    float rate;  ///< What the delay grows by in a sample.
    // The window is a parabola.
    float level;
    float slope;
    float curve;
    int32_t counter; ///< Samples left.
};

struct GrainTap : Unit {
    enum Input { kBuffer, kDuration, kRatio, kPitchDispersion, kTimeDispersion, kOverlap };

    ReadBuffer mBuffer;
    int32_t mBufferSamples;
    float mLongestDelay;
    uint32_t mWritePos; ///< Where the writer is taken to be.
    int32_t mUntilNextGrain;
    int mNumActive;
    GrainTapGrain mGrains[kGrainTapMaxGrains]; ///< The oldest first.
};

/// The inputs of a block, taken before the output can overwrite them.
struct Settings {
    explicit Settings(const GrainTap& unit)
        : sampleRate(static_cast<float>(unit.mRate->sampleRate)),
          length(std::max(unit.in0(GrainTap::kDuration) * sampleRate, kShortestGrain)),
          ratio(unit.in0(GrainTap::kRatio)),
          pitchDispersion(unit.in0(GrainTap::kPitchDispersion)),
          timeDispersion(std::max(unit.in0(GrainTap::kTimeDispersion), 0.0f)),
          spacing(std::max(toInt(length / std::max(unit.in0(GrainTap::kOverlap), kLeastOverlap)), 1)) {}

    float sampleRate;
    float length; ///< Of a grain, in samples.
    float ratio;
    float pitchDispersion;
    float timeDispersion;
    int32_t spacing; ///< Samples from one grain to the next.
};

/// A grain that is faster than the writer starts as far back as it will gain on it.
GrainTapGrain makeGrain(const GrainTap& unit, const Settings& settings, int offset) {
    RGen& random = randomOf(unit);
    const float scatter = settings.timeDispersion * RGen_NextFloat(random) * settings.sampleRate;
    const float ratio = settings.ratio + settings.pitchDispersion * RGen_NextSignedFloat(random);
    const float maxRatio = unit.mLongestDelay / settings.length + 1;
    const bool slower = ratio < 1;
    const float rate = 1 - (slower ? std::max(ratio, -maxRatio) : std::min(ratio, maxRatio));
    const float drift = settings.length * rate;
    const float room = slower ? unit.mLongestDelay - drift : unit.mLongestDelay + drift;
    const float nearest = std::min(scatter, room) + static_cast<float>(unit.mBlockLength + offset) + 2;
    const float step = 1 / settings.length;
    return {.delay = std::min(slower ? nearest : nearest - drift, unit.mLongestDelay),
            .rate = rate,
            .level = 0,
            .slope = 4 * (step - step * step),
            .curve = -8 * (step * step),
            .counter = toInt(settings.length)};
}

/// Adds a grain to the block from sample `offset` on.
void sound(const GrainTap& unit, const SndBuf& line, GrainTapGrain& stored, int offset, int n) {
    GrainTapGrain grain = stored;
    const int count = std::min(grain.counter, n - offset);
    float* out = unit.out();
    for (int i = offset; i < offset + count; ++i) {
        const SplitDelay delay(grain.delay += grain.rate);
        const uint32_t from = unit.mWritePos + i + 1 - delay.whole;
        out[i] +=
            linearInterp(delay.fraction, line.data[from & line.mask], line.data[(from - 1) & line.mask]) * grain.level;
        grain.level += grain.slope;
        grain.slope += grain.curve;
    }
    grain.counter -= count;
    stored = grain;
}

bool hasEnded(const GrainTapGrain& grain) { return grain.counter < 1; }

void GrainTap_next(GrainTap& unit, int n) {
    const SndBuf& line = unit.mBuffer.get(unit, unit.in0(GrainTap::kBuffer));
    const Settings settings(unit);
    services(unit).clearUnitOutputs(unit, n);
    if (line.samples != unit.mBufferSamples)
        return;

    for (int i = unit.mNumActive - 1; i >= 0; --i)
        sound(unit, line, unit.mGrains[i], 0, n);
    unit.mNumActive =
        static_cast<int>(std::remove_if(unit.mGrains, unit.mGrains + unit.mNumActive, hasEnded) - unit.mGrains);

    int offset = 0;
    while (unit.mUntilNextGrain <= n - offset) {
        offset += std::exchange(unit.mUntilNextGrain, settings.spacing);
        if (unit.mNumActive == kGrainTapMaxGrains)
            continue;
        GrainTapGrain& grain = unit.mGrains[unit.mNumActive] = makeGrain(unit, settings, offset);
        sound(unit, line, grain, offset, n);
        unit.mNumActive += !hasEnded(grain);
    }
    unit.mUntilNextGrain -= n - offset;
    unit.mWritePos = (unit.mWritePos + unit.mBlockLength) & line.mask;
}

void GrainTap_Ctor(GrainTap& unit) {
    unit.mBufferSamples = unit.mBuffer.get(unit, unit.in0(GrainTap::kBuffer)).samples;
    unit.mLongestDelay = static_cast<float>(unit.mBufferSamples - 2 * unit.mBlockLength - 3);
    silence(unit);
    if (std::has_single_bit(static_cast<uint32_t>(unit.mBufferSamples)))
        setCalc<GrainTap_next>(unit);
    else
        services(unit).print(*unit.mWorld, "GrainTap buffer size not a power of two.\n");
}

} // namespace

void defineGrainTap(UnitInterfaceTable& table) { defineUnit<GrainTap, GrainTap_Ctor>(table, "GrainTap", kEveryOutput); }

} // namespace zelkor::units
