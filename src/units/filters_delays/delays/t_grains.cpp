// TGrains: each trigger plays a windowed stretch of a one-channel buffer, panned between two outputs.
#include "units/filters_delays/delays/family.h"
#include "units/kit/buffers.h"
#include "units/kit/demand.h"
#include "units/kit/frames.h"
#include "units/kit/grain.h"

namespace zelkor::units {
namespace {

constexpr int kMaxGrains = 63;
constexpr uint32_t kMaxChannels = 16;
constexpr double kShortestGrain = 4; // samples

struct TGrain {
    const SndBuf* buffer;
    double phase; ///< In frames.
    double rate;
    GrainWindow window;
    GrainPan pan;
    int32_t counter; ///< Samples left.
    int32_t points;  ///< Of the interpolation.
};

struct TGrains : Unit {
    enum Input { kTrigger, kBuffer, kRate, kCentre, kDuration, kPan, kAmplitude, kInterpolation };

    EdgeDetector mTrigger;
    int mNumActive;
    TGrain mGrains[kMaxGrains];
};

bool isPlayable(const SndBuf* buffer) { return buffer && buffer->data && buffer->channels == 1; }

template <Interpolation kInterpolation>
[[gnu::flatten]] void addGrain(const TGrains& unit, TGrain& stored, int first, int last) {
    TGrain grain = stored;
    const SndBuf& buffer = *grain.buffer;
    float* one = unit.out(grain.pan.first);
    float* other = unit.out(grain.pan.second);
    for (int i = first; i < last; ++i) {
        grain.phase = wrapToLength(grain.phase, buffer.frames);
        const float sample = FrameReader<kInterpolation>(buffer, grain.phase, true)[0] * grain.window.next();
        one[i] += sample * grain.pan.firstGain;
        if (other != one)
            other[i] += sample * grain.pan.secondGain;
        grain.phase += grain.rate;
    }
    grain.counter -= last - first;
    stored = grain;
}

/// Adds a grain to the block from sample `offset` on. False when that was the end of it.
bool sound(const TGrains& unit, TGrain& grain, int offset, int n) {
    const auto add = grain.points >= 4   ? addGrain<Interpolation::cubic>
                     : grain.points >= 2 ? addGrain<Interpolation::linear>
                                         : addGrain<Interpolation::none>;
    add(unit, grain, offset, offset + std::min(grain.counter, n - offset));
    return grain.counter > 0;
}

/// False when its buffer cannot be played. Demand-rate sources can tell the order in which the inputs are read.
bool startGrain(TGrains& unit, int offset, int n) {
    const auto pull = [&](uint32_t input) { return Unit_PullInput(unit, input, offset + 1); };
    const SndBuf* buffer = Unit_LookupBuffer(unit, std::max(0.0f, pull(TGrains::kBuffer)));
    if (!isPlayable(buffer))
        return false;

    TGrain& grain = unit.mGrains[unit.mNumActive];
    const auto bufferRate = static_cast<float>(buffer->sampleRate);
    const double length = std::max(std::floor(pull(TGrains::kDuration) * unit.mRate->sampleRate), kShortestGrain);
    grain.buffer = buffer;
    grain.counter = toInt(length);
    grain.window = GrainWindow(length);
    grain.rate = static_cast<float>(bufferRate * unit.mRate->sampleDur) * pull(TGrains::kRate);
    grain.phase = bufferRate * pull(TGrains::kCentre) - length * 0.5 * grain.rate;
    grain.pan = grainPan(pull(TGrains::kPan), std::min(unit.mNumOutputs, kMaxChannels));
    const float amplitude = pull(TGrains::kAmplitude);
    grain.pan.firstGain *= amplitude;
    grain.pan.secondGain *= amplitude;
    grain.points = toInt(pull(TGrains::kInterpolation));
    unit.mNumActive += sound(unit, grain, offset, n);
    return true;
}

void TGrains_next(TGrains& unit, int n) {
    services(unit).clearUnitOutputs(unit, n);
    // A grain whose buffer is gone waits for it.
    for (int i = 0; i < unit.mNumActive;) {
        TGrain& grain = unit.mGrains[i];
        if (!isPlayable(grain.buffer) || sound(unit, grain, 0, n))
            ++i;
        else
            grain = unit.mGrains[--unit.mNumActive];
    }

    // A trigger that starts no grain is not used up: it counts again while it stays above 0.
    const Signal trigger = unit.signal(TGrains::kTrigger);
    const int scanned = unit.isAudioIn(TGrains::kTrigger) ? n : 1;
    for (int i = 0; i < scanned; ++i) {
        EdgeDetector edge = unit.mTrigger;
        const bool rose = edge.rises(trigger[i]);
        if (rose && unit.mNumActive == kMaxGrains)
            break;
        if (!rose || startGrain(unit, i, n))
            unit.mTrigger = edge;
    }
}

void TGrains_Ctor(TGrains& unit) {
    setCalc<TGrains_next>(unit);
    services(unit).clearUnitOutputs(unit, 1);
}

} // namespace

void defineTGrains(UnitInterfaceTable& table) {
    defineUnit<TGrains, TGrains_Ctor>(table, "TGrains", Buffers::separate, kEveryOutput);
}

} // namespace zelkor::units
