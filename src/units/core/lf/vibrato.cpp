// Vibrato: multiplies a frequency by a slow wave whose rate and depth are drawn anew for each cycle.
#include "units/core/lf/family.h"

namespace zelkor::units {
namespace {

struct Vibrato : Unit {
    enum Input { kSignal, kRate, kDepth, kDelay, kOnset, kRateVariation, kDepthVariation, kInitialPhase, kTrigger };

    struct Cycle {
        double phase;
        float step;
        float crestDepth;
        float troughDepth;
    };

    Cycle mCycle;
    double mAttackLevel;
    double mAttackSlope;
    int32_t mDelayLeft;
    int32_t mAttackLeft;
    EdgeDetector mTrigger;
};

Vibrato::Cycle drawCycle(Vibrato& unit, double phase) {
    const auto vary = [&](uint32_t input) { return RGen_NextSignedFloat(randomOf(unit)) * unit.in0(input) + 1; };
    const auto hzFactor = static_cast<float>(4 * unit.mRate->sampleDur);
    const float depth = unit.in0(Vibrato::kDepth);
    return {.phase = phase,
            .step = vary(Vibrato::kRateVariation) * hzFactor * unit.in0(Vibrato::kRate),
            .crestDepth = vary(Vibrato::kDepthVariation) * depth,
            .troughDepth = vary(Vibrato::kDepthVariation) * depth};
}

void restart(Vibrato& unit) {
    const auto samples = [&](uint32_t input) { return std::max(toInt(unit.in0(input) * unit.mRate->sampleRate), 0); };
    unit.mCycle = drawCycle(unit, 4.0 * wrapToRange(unit.in0(Vibrato::kInitialPhase), 0, 1) - 1);
    unit.mDelayLeft = samples(Vibrato::kDelay);
    unit.mAttackLeft = samples(Vibrato::kOnset);
    unit.mAttackLevel = unit.mAttackSlope = 1 / (unit.mAttackLeft + 1.0);
}

/// A cycle ends at either end, so that a negative rate runs it backwards.
float nextFactor(Vibrato& unit, Vibrato::Cycle& cycle, float level) {
    if (!isWithin(cycle.phase, -1, 4))
        cycle = drawCycle(unit, backInto(cycle.phase, -1, 4));
    if (cycle.phase >= 1)
        return 1 + trough(std::exchange(cycle.phase, cycle.phase + cycle.step)) * level * cycle.troughDepth;
    return 1 + crest(std::exchange(cycle.phase, cycle.phase + cycle.step)) * level * cycle.crestDepth;
}

/// The samples whose phases are stepped before their factors are worked out.
constexpr int kStretch = 64;

void Vibrato_next(Vibrato& unit, int n) {
    if (unit.mTrigger.rises(unit.in0(Vibrato::kTrigger)))
        restart(unit);
    const float* in = unit.in(Vibrato::kSignal);
    float* out = unit.out();
    Vibrato::Cycle cycle = unit.mCycle;
    int i = std::min(n, unit.mDelayLeft);
    copyFloats(i, out, in);
    unit.mDelayLeft -= i;
    for (; i < n && unit.mAttackLeft > 0; ++i, --unit.mAttackLeft, unit.mAttackLevel += unit.mAttackSlope)
        out[i] = in[i] * nextFactor(unit, cycle, static_cast<float>(unit.mAttackLevel));
    while (i < n) {
        // The phases of a stretch one after another, up to one that leaves the cycle; then their factors together.
        double phases[kStretch];
        const int count = std::min(kStretch, n - i);
        int k = 0;
        for (; k < count && isWithin(cycle.phase, -1, 4); ++k)
            phases[k] = std::exchange(cycle.phase, cycle.phase + cycle.step);
        const float crestDepth = cycle.crestDepth, troughDepth = cycle.troughDepth;
        fillBlock(out + i, k, [&, in = in + i](int j) {
            const double phase = phases[j];
            const float shape = phase >= 1 ? trough(phase) : crest(phase);
            return in[j] * (1 + shape * 1.0f * (phase >= 1 ? troughDepth : crestDepth));
        });
        i += k;
        if (k < count) {
            out[i] = in[i] * nextFactor(unit, cycle, 1);
            ++i;
        }
    }
    unit.mCycle = cycle;
}

/// The first sample counts towards the delay or the onset, but leaves the cycle where it was.
void Vibrato_Ctor(Vibrato& unit) {
    restart(unit);
    const Vibrato::Cycle first = unit.mCycle;
    unit.mTrigger.previous = unit.in0(Vibrato::kTrigger);
    setWideCalc<Vibrato_next>(unit);
    computeFirstSample(unit);
    unit.mCycle = first;
    unit.mTrigger = {};
}

} // namespace

// A new cycle reads the inputs in the middle of a block, so the output must not have overwritten them.
void defineVibrato(UnitInterfaceTable& table) {
    defineUnit<Vibrato, Vibrato_Ctor>(table, "Vibrato", Buffers::separate, Writes{1}, kNoFolding,
                                      {.reach = Reach::draws});
}

} // namespace zelkor::units
