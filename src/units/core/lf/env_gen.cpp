// EnvGen: a breakpoint envelope that a gate starts, sustains, loops and releases.
#include "units/core/lf/family.h"
#include "units/kit/envelope.h"

#include <optional>

namespace zelkor::units {
namespace {

constexpr int32_t kNotStarted = 1000000000;
constexpr int32_t kForever = INT32_MAX;

struct EnvGen : Unit {
    enum Input {
        kGate,
        kLevelScale,
        kLevelBias,
        kTimeScale,
        kDoneAction,
        kInitialLevel,
        kSegmentCount,
        kReleaseNode,
        kLoopNode,
        kSegments
    };
    enum SegmentInput { kEndLevel, kDuration, kShape, kCurve, kSegmentInputs };

    float scaledLevel(uint32_t input) const { return in0(input) * in0(kLevelScale) + in0(kLevelBias); }

    EnvelopeSegment mSegment;
    double mLevel; ///< The next output.
    double mEndLevel;
    double mRemainder; ///< The fraction of a sample that the last segment left to the next.
    int32_t mSamplesLeft;
    int32_t mStage;
    int32_t mReleaseNode;
    float mGate;
    bool mReleased;
};

/// Sets up the segment of the present stage. False, with the synth ending, when the inputs hold no such segment.
[[nodiscard]] bool beginSegment(EnvGen& unit, std::optional<float> forcedSeconds = {}) {
    const int64_t offset = int64_t{EnvGen::kSegmentInputs} * unit.mStage + EnvGen::kSegments;
    if (offset < 0 || offset + EnvGen::kSegmentInputs > unit.mNumInputs) {
        services(unit).print(*unit.mWorld, "envelope went past end of inputs.\n");
        services(unit).nodeEnd(*unit.mParent);
        // A synth in sub-blocks may have passes left.
        unit.mSegment.stop();
        unit.mLevel = 0;
        return false;
    }
    const auto first = static_cast<uint32_t>(offset);
    const float seconds = forcedSeconds.value_or(unit.in0(first + EnvGen::kDuration) * unit.in0(EnvGen::kTimeScale));
    const double length = seconds * unit.mRate->sampleRate + unit.mRemainder;
    unit.mSamplesLeft = std::max(toInt(length), 1);
    unit.mRemainder = length - unit.mSamplesLeft;

    const Shape shape = unit.mSamplesLeft == 1 ? Shape::linear : shapeOf(toInt(unit.in0(first + EnvGen::kShape)));
    const bool held = shape == Shape::hold || unit.mSegment.shape() == Shape::hold;
    const double from = held ? static_cast<float>(unit.mEndLevel) : unit.mLevel;
    unit.mEndLevel = unit.scaledLevel(first + EnvGen::kEndLevel);
    const double level =
        unit.mSegment.begin(shape, from, unit.mEndLevel, length < 1 ? 1 : length, unit.in0(first + EnvGen::kCurve));
    // A forced release goes on from the level that has been reached, whatever its shape.
    if (!forcedSeconds)
        unit.mLevel = level;
    return true;
}

/// What follows a segment that has run out: the end, a loop, the sustain, or the next one.
[[nodiscard]] bool nextSegment(EnvGen& unit) {
    const int32_t count = toInt(unit.in0(EnvGen::kSegmentCount));
    const int64_t next = int64_t{unit.mStage} + 1;
    unit.mSamplesLeft = kForever;
    if (next >= count) {
        unit.mSegment.stop();
        unit.mDone = true;
        doneAction(unit, EnvGen::kDoneAction);
        return true;
    }
    if (unit.mStage == kNotStarted)
        return true;
    if (unit.mReleased || next != toInt(unit.in0(EnvGen::kReleaseNode))) {
        ++unit.mStage;
        return beginSegment(unit);
    }
    if (const int32_t loop = toInt(unit.in0(EnvGen::kLoopNode)); loop >= 0 && loop < count) {
        unit.mStage = loop;
        return beginSegment(unit);
    }
    unit.mSegment.stop();
    unit.mLevel = unit.mEndLevel;
    return true;
}

enum class GateEvent { none, opens, forcesRelease, closes };

/// Takes the gate's next value.
GateEvent readGate(EnvGen& unit, float gate) {
    const float previous = std::exchange(unit.mGate, gate);
    if (previous <= 0 && gate > 0)
        return GateEvent::opens;
    if (gate <= -1 && previous > -1)
        return GateEvent::forcesRelease;
    if (previous > 0 && gate <= 0 && unit.mReleaseNode >= 0 && !unit.mReleased)
        return GateEvent::closes;
    return GateEvent::none;
}

[[nodiscard]] bool obey(EnvGen& unit, GateEvent event) {
    if (event == GateEvent::none)
        return true;
    bool found = true;
    unit.mReleased = event != GateEvent::opens;
    if (event == GateEvent::forcesRelease) {
        unit.mStage = toInt(unit.in0(EnvGen::kSegmentCount) - 1);
        found = beginSegment(unit, -unit.mGate - 1);
    } else {
        unit.mDone = unit.mDone && event != GateEvent::opens;
        unit.mStage = event == GateEvent::opens ? -1 : unit.mReleaseNode - 1;
        unit.mSamplesLeft = 0;
    }
    unit.mRemainder = 0;
    return found;
}

[[nodiscard]] bool followHeldGate(EnvGen& unit) { return obey(unit, readGate(unit, unit.in0(EnvGen::kGate))); }

template <bool kWide>
void render(EnvGen& unit, float* out, int n) {
    unit.mLevel = unit.mSegment.fill<kWide>(out, n, unit.mLevel, unit.mSamplesLeft);
    unit.mSamplesLeft -= n;
}

/// One sample, after which a finished envelope stands exactly on its end level.
float renderOne(EnvGen& unit) {
    const double level = std::exchange(unit.mLevel, unit.mSegment.advance(unit.mLevel));
    if (unit.mDone)
        unit.mLevel = unit.mEndLevel;
    --unit.mSamplesLeft;
    return static_cast<float>(level);
}

void EnvGen_next_k(EnvGen& unit) {
    const bool running = followHeldGate(unit) && (unit.mSamplesLeft > 0 || nextSegment(unit));
    unit.out0() = running ? renderOne(unit) : 0;
}

/// The block as the gate and the ends of segments have it.
template <bool kWide>
void followBlock(EnvGen& unit, float* out, int n) {
    // The gate as it was (so nothing to obey), in the middle of a segment.
    if (const float gate = unit.in0(EnvGen::kGate); gate == unit.mGate && unit.mSamplesLeft >= n) [[likely]] {
        unit.mGate = gate;
        return render<kWide>(unit, out, n);
    }
    if (!followHeldGate(unit))
        return ZeroOutput_next(unit, n);
    int i = 0;
    while (i < n) {
        if (unit.mSamplesLeft <= 0) {
            if (!nextSegment(unit))
                break;
            if (unit.mDone)
                out[i++] = renderOne(unit);
        }
        const int run = std::min(n - i, unit.mSamplesLeft);
        render<kWide>(unit, out + i, run);
        i += run;
    }
    std::fill(out + i, out + n, 0.0f);
}

// Out of line, so that the usual block below needs no frame of its own.
[[gnu::noinline]] void followPlainBlock(EnvGen& unit, float* out, int n) { followBlock<false>(unit, out, n); }
[[gnu::noinline]] ZELKOR_WIDE_VECTORS void followWideBlock(EnvGen& unit, float* out, int n) {
    followBlock<true>(unit, out, n);
}

template <bool kWide>
void EnvGen_next_ak(EnvGen& unit, int n) {
    float* out = unit.out();
    // The usual block: the gate as it was, in a straight segment's even run that an earlier block found.
    if (const float gate = unit.in0(EnvGen::kGate);
        gate == unit.mGate && unit.mSamplesLeft >= n && unit.mSegment.runsEvenlyFor(n, unit.mLevel)) [[likely]] {
        unit.mGate = gate;
        unit.mLevel = unit.mSegment.fillEvenRun<kWide>(out, n, unit.mLevel);
        unit.mSamplesLeft -= n;
        return;
    }
    if constexpr (kWide)
        followWideBlock(unit, out, n);
    else
        followPlainBlock(unit, out, n);
}

/// A run ends before the sample at which the gate does something. That sample is read again, to no further effect.
template <bool kWide>
void EnvGen_next_aa(EnvGen& unit, int n) {
    const float* gate = unit.in(EnvGen::kGate);
    float* out = unit.out();
    int i = 0;
    while (i < n && (unit.mSamplesLeft > 0 || nextSegment(unit))) {
        const int longest = std::min(n - i, unit.mSamplesLeft);
        GateEvent event = GateEvent::none;
        int run = 0;
        while (run < longest && (event = readGate(unit, gate[i + run])) == GateEvent::none)
            ++run;
        render<kWide>(unit, out + i, run);
        i += run;
        if (!obey(unit, event))
            break;
        // A forced release is counted from the start of the run that it cut.
        if (event == GateEvent::forcesRelease)
            unit.mSamplesLeft -= run;
    }
    std::fill(out + i, out + n, 0.0f);
}

void awaitGate(EnvGen& unit, double initialLevel) {
    const bool startsWithHold = shapeOf(toInt(unit.in0(uint32_t{EnvGen::kSegments} + EnvGen::kShape))) == Shape::hold;
    unit.mLevel = startsWithHold ? unit.in0(EnvGen::kSegments) : initialLevel;
    unit.mEndLevel = unit.mSegment.begin(Shape::hold, initialLevel, initialLevel, 1, 0);
    unit.mStage = kNotStarted;
    unit.mRemainder = 0;
    unit.mGate = 0;
    unit.mReleased = false;
}

/// The first sample leaves only the count and the done flag behind, so the first block sees the gate open again.
void EnvGen_Ctor(EnvGen& unit) {
    const double initialLevel = unit.scaledLevel(EnvGen::kInitialLevel);
    unit.mReleaseNode = toInt(unit.in0(EnvGen::kReleaseNode));
    awaitGate(unit, initialLevel);
    EnvGen_next_k(unit);
    unit.mSamplesLeft = std::min(unit.mSamplesLeft, kForever - 1) + 1;
    awaitGate(unit, initialLevel);

    if (!unit.isAudio())
        setCalc<EnvGen_next_k>(unit);
    else if (unit.isAudioIn(EnvGen::kGate))
        setWideCalc<EnvGen_next_aa<false>, EnvGen_next_aa<true>>(unit);
    else
        setWideCalc<EnvGen_next_ak<false>, EnvGen_next_ak<true>>(unit);
}

} // namespace

// A segment reads its inputs in the middle of a block, so the output must not have overwritten them.
void defineEnvGen(UnitInterfaceTable& table) {
    // It logs an envelope that runs past its inputs, and then ends its synth.
    defineUnit<EnvGen, EnvGen_Ctor>(table, "EnvGen", Buffers::separate, Writes{1}, kNoFolding,
                                    {.reach = Reach::logs, .doneActionInput = EnvGen::kDoneAction});
}

} // namespace zelkor::units
