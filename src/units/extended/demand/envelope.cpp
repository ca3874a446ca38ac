// DemandEnvGen: an envelope that pulls each segment's level, duration, shape and curvature as it gets there.
#include "units/kit/envelope.h"

#include "units/extended/demand/family.h"

namespace zelkor::units {
namespace {

struct DemandEnvGen : Unit {
    enum Input { kLevel, kDuration, kShape, kCurve, kGate, kReset, kLevelScale, kLevelBias, kTimeScale, kDoneAction };
    EnvelopeSegment segment;
    Countdown untilEnd;
    EdgeDetector reset;
    double level;
    double endLevel;
    double curve;
    bool releasing; ///< The done action follows this segment.
    bool gateOpen;
    bool running; ///< Each block starts as the gate was left; a reset or an end holds for the rest of that block.
};

/// A number that names no shape holds the level.
Shape shapeOrHold(float number) {
    const int32_t index = toInt(number);
    return index >= 0 && index < static_cast<int32_t>(Shape::hold) ? static_cast<Shape>(index) : Shape::hold;
}

/// A reset above 1 jumps to the first level; a smaller one sets out for the second from where the envelope is.
template <bool kAudioGate>
void restart(DemandEnvGen& unit, float reset, int position) {
    // With a control-rate gate all four sources are reset before the first pull. With an
    // audio-rate gate only the level is reset here, the duration and shape follow after its pull,
    // and the curve goes on from where it was.
    resetInputs(unit, DemandEnvGen::kLevel, kAudioGate ? DemandEnvGen::kDuration : DemandEnvGen::kGate);
    // Pulled even if the value is not used, so that the coming segment gets the second level as
    // its target.
    const float first = Unit_PullInput(unit, DemandEnvGen::kLevel, position);
    if (reset > 1)
        unit.level = first;
    if (kAudioGate)
        resetInputs(unit, DemandEnvGen::kDuration, DemandEnvGen::kCurve);
    unit.releasing = false;
    unit.running = true;
    // Makes the new segment begin at this very sample and drops the fraction left over from the
    // old one.
    unit.untilEnd = 0;
}

template <bool kAudioGate>
Shape pullShape(DemandEnvGen& unit, int position) {
    // Starting from the present shape keeps it in use when the shape input has run out.
    Shape shape = unit.segment.shape();
    // The order tells when both draw random numbers.
    if (kAudioGate)
        pullInto(unit.curve, unit, DemandEnvGen::kCurve, position);
    pullInto(shape, unit, DemandEnvGen::kShape, position, shapeOrHold);
    if (!kAudioGate)
        pullInto(unit.curve, unit, DemandEnvGen::kCurve, position);
    return shape;
}

template <bool kAudioGate>
void beginSegment(DemandEnvGen& unit, int position) {
    const float duration = Unit_PullInput(unit, DemandEnvGen::kDuration, position);
    if (std::isnan(duration)) {
        // An ended duration holds the envelope for the rest of the block. The gate may set it
        // running again at the next block, and the largest float then keeps the end of the segment
        // out of reach.
        unit.untilEnd = std::numeric_limits<float>::max();
        unit.releasing = true;
        unit.running = false;
    } else {
        const float seconds = duration * unit.in0(DemandEnvGen::kTimeScale);
        // What is left of the last segment, 0 or less here, is carried over so that fractions of a
        // sample do not pile up. A segment of 4410 samples after a remainder of -0.25 gets
        // 4409.75.
        unit.untilEnd = static_cast<float>(seconds * unit.mRate->sampleRate + unit.untilEnd.left());
    }

    Shape shape = pullShape<kAudioGate>(unit, position);
    const double length = std::max(1.0f, unit.untilEnd.left());
    // A segment of one sample, or a duration below two sample periods, leaves no room for a curve
    // and is drawn as a line.
    if (length == 1 || unit.mRate->sampleDur > duration * 0.5)
        shape = Shape::linear;

    const double target = Unit_PullInput(unit, DemandEnvGen::kLevel, position);
    // With no more levels, the envelope jumps to the end of the last segment. The zero wait
    // together with `releasing` brings the done action at the next sample that runs.
    if (std::isnan(target)) {
        unit.level = unit.endLevel;
        unit.releasing = true;
        unit.untilEnd = 0;
        unit.segment.stop();
        return;
    }
    unit.endLevel = target * unit.in0(DemandEnvGen::kLevelScale) + unit.in0(DemandEnvGen::kLevelBias);
    // Starts from the present level, not from the last target, so a restart in the middle of a
    // segment makes no jump of its own.
    unit.level = unit.segment.begin(shape, unit.level, unit.endLevel, length, unit.curve, std::ceil(length));
}

template <bool kAudioGate>
float nextSample(DemandEnvGen& unit, int position) {
    if (unit.running && unit.untilEnd.isDue()) [[unlikely]] {
        // Clearing the flag as it is read keeps the done action from running again for the same
        // end.
        if (std::exchange(unit.releasing, false)) {
            unit.running = false;
            doneAction(unit, DemandEnvGen::kDoneAction);
        } else {
            beginSegment<kAudioGate>(unit, position);
        }
    }
    if (unit.running) {
        unit.level = unit.segment.advance(unit.level);
        unit.untilEnd.tick();
    }
    return static_cast<float>(unit.level);
}

void followGate(DemandEnvGen& unit, float gate) {
    unit.gateOpen = gate > 0;
    // A gate between 0 and 1, such as 0.5, lets the present segment finish and then runs the done
    // action. The flag is only added to, so a later gate of 1 does not take the release back.
    unit.releasing |= gate > 0 && gate < 1;
}

void DemandEnvGen_next_a(DemandEnvGen& unit, int n) {
    float* out = unit.out();
    const Signal gate = unit.signal(DemandEnvGen::kGate);
    const Signal reset = unit.signal(DemandEnvGen::kReset);
    unit.running = unit.gateOpen;
    for (int i = 0; i < n; ++i) {
        if (unit.reset.rises(reset[i]))
            restart<true>(unit, reset[i], i + 1);
        out[i] = nextSample<true>(unit, i + 1);
        // The gate is taken after the sample, so the last one in the block decides whether the
        // next block runs. A release asked for by any sample is kept.
        followGate(unit, gate[i]);
    }
}

/// `kWide` as for `EnvelopeSegment::fill`.
template <bool kWide>
void DemandEnvGen_next_k(DemandEnvGen& unit, int n) {
    float* out = unit.out();
    unit.running = unit.gateOpen;
    if (const float reset = unit.in0(DemandEnvGen::kReset); unit.reset.rises(reset))
        restart<false>(unit, reset, 1);

    // If no segment ends within the block, one fill does for all its samples. Otherwise the
    // samples are taken one by one, so that a new segment can begin in between.
    if (unit.running && unit.untilEnd.skip(n)) {
        // The envelope steps before each sample, and `fill` after it.
        unit.level = unit.segment.fill<kWide>(out, n - 1, unit.segment.advance(unit.level));
        out[n - 1] = static_cast<float>(unit.level);
    } else {
        for (int i = 0; i < n; ++i)
            out[i] = nextSample<false>(unit, 1);
    }
    followGate(unit, unit.in0(DemandEnvGen::kGate));
}

void DemandEnvGen_Ctor(DemandEnvGen& unit) {
    // The first level is taken as pulled, without the scale and bias. It also serves as the end
    // level, to which the envelope falls back if no second level comes.
    pullInto(unit.level, unit, DemandEnvGen::kLevel, 1);
    unit.endLevel = unit.level;
    unit.gateOpen = unit.in0(DemandEnvGen::kGate) > 0;
    setWideCalc<DemandEnvGen_next_k<false>, DemandEnvGen_next_k<true>>(unit);
    computeFirstSample(unit);
    // Set last, so that the first sample is computed with the control-rate function even when the
    // gate is at audio rate.
    if (unit.isAudioIn(DemandEnvGen::kGate))
        setCalc<DemandEnvGen_next_a>(unit);
}

} // namespace

void defineDemandEnvelope(UnitInterfaceTable& table) {
    defineUnit<DemandEnvGen, DemandEnvGen_Ctor>(table, "DemandEnvGen", Buffers::separate);
}

} // namespace zelkor::units
