// Klang and Klank: banks of fixed sines and of fixed resonators, run four at a time.
#include "units/core/osc/family.h"

namespace zelkor::units {
namespace {

constexpr uint32_t kLanes = 4;
constexpr uint32_t kInputsPerPartial = 3;

/// One value for each partial of a group. A lane without a partial is all zeros, and adds nothing.
using Lanes [[gnu::vector_size(16)]] = float;

// Adds from lane 0 upwards. Float sums depend on their order, so another grouping could change the
// last bits of the output.
float sum(Lanes lanes) { return lanes[0] + lanes[1] + lanes[2] + lanes[3]; }

// The test keeps the unsigned difference from wrapping when there are no partials. Inputs left
// over from an incomplete triple are ignored: 8 inputs after the first ones make 2 partials.
uint32_t countPartials(const Unit& unit, uint32_t firstInput) {
    return unit.mNumInputs > firstInput ? (unit.mNumInputs - firstInput) / kInputsPerPartial : 0;
}

// Rounds up, so 5 partials take 2 groups.
uint32_t groupsFor(uint32_t partials) { return (partials + kLanes - 1) / kLanes; }

float inRadiansPerSample(const Unit& unit, uint32_t input) {
    return static_cast<float>(unit.in0(input) * unit.mRate->radiansPerSample);
}

struct Klang : Unit {
    enum Input { kFrequencyScale, kFrequencyOffset, kPartials };
    enum PartialInput { kFrequency, kAmplitude, kPhase };

    PoolArray<RecursiveSine<Lanes>> mGroups;
};

void Klang_next(Klang& unit, int n) {
    float* out = unit.out();
    // Each group adds to the output, so it has to start from zero; with no groups it stays silent.
    std::fill_n(out, n, 0.0f);
    for (RecursiveSine<Lanes>& stored : unit.mGroups) {
        RecursiveSine<Lanes> group = stored;
        for (int i = 0; i < n; ++i)
            out[i] += sum(group.next());
        stored = group;
    }
}

void Klang_Ctor(Klang& unit) {
    const uint32_t partials = countPartials(unit, Klang::kPartials);
    if (!unit.mGroups.allocate(*unit.mWorld, groupsFor(partials)))
        return failAllocation(unit, "Klang_Ctor");

    // The scale carries the conversion from Hz, so a frequency times it, plus the offset, is
    // already in radians per sample.
    const float scale = inRadiansPerSample(unit, Klang::kFrequencyScale);
    const float offset = inRadiansPerSample(unit, Klang::kFrequencyOffset);
    // The order of the sums is fixed: the group that is not full holds the first partials.
    const uint32_t emptyLanes = groupsFor(partials) * kLanes - partials;
    float firstSample = 0;
    for (uint32_t k = 0; k < partials; ++k) {
        const uint32_t first = Klang::kPartials + k * kInputsPerPartial;
        const float w = unit.in0(first + Klang::kFrequency) * scale + offset;
        const float amplitude = unit.in0(first + Klang::kAmplitude);
        const float phase = unit.in0(first + Klang::kPhase);
        // With 5 partials 3 lanes are empty: partial 0 goes to lane 3 of group 0, and partials 1
        // to 4 fill group 1.
        RecursiveSine<Lanes>& group = unit.mGroups[(emptyLanes + k) / kLanes];
        const uint32_t lane = (emptyLanes + k) % kLanes;
        group.b1[lane] = 2 * std::cos(w);
        // The state is the sine one and two samples before `phase`, so the first `next` gives 2
        // cos(w) sin(phase - w) - sin(phase - 2w) = sin(phase), times the amplitude.
        group.y1[lane] = amplitude * std::sin(phase - w);
        group.y2[lane] = amplitude * std::sin((phase - w) - w);
        if (phase != 0)
            firstSample += amplitude * std::sin(phase);
    }
    // Worked out directly instead of by `next`, which would advance the sines and make the first
    // block start a sample late.
    unit.out0() = firstSample;
    setCalc<Klang_next>(unit);
}

struct Resonators {
    Lanes b1, b2, a0, y1, y2;
};

struct Klank : Unit {
    enum Input { kSignal, kFrequencyScale, kFrequencyOffset, kDecayScale, kPartials };
    enum PartialInput { kFrequency, kAmplitude, kRingTime };

    PoolArray<Resonators> mGroups;
    float mX1; ///< The last two sums of all the resonators.
    float mX2;
};

void addRinging(Resonators& group, const float* in, float* sums, int n) {
    auto [b1, b2, a0, y1, y2] = group;
    for (int i = 0; i < n; ++i) {
        // The exchange yields the value before last and moves `y1` into `y2` before `y1` is
        // overwritten. The amplitude stays out of this state and is applied only to the sum below.
        y1 = (b1 * y1 + in[i]) + b2 * std::exchange(y2, y1);
        sums[i] += sum(a0 * y1);
    }
    for (uint32_t lane = 0; lane < kLanes; ++lane) {
        group.y1[lane] = guardState<float>(y1[lane]);
        group.y2[lane] = guardState<float>(y2[lane]);
    }
}

void Klank_next(Klank& unit, int n) {
    const float* in = unit.in(Klank::kSignal);
    // The groups gather here, apart from the output, because each of them reads the whole input
    // again.
    float* sums = unit.spareBlock();
    std::fill_n(sums, n, 0.0f);
    for (Resonators& group : unit.mGroups)
        addRinging(group, in, sums, n);

    float* out = unit.out();
    float x1 = unit.mX1;
    float x2 = unit.mX2;
    // Subtracts the sum of two samples ago, which removes any constant part. Sums of 1, 2 and 5
    // from rest give 1, 2 and 4. The step is linear, so doing it once on the total equals doing it
    // for each resonator.
    for (int i = 0; i < n; ++i)
        out[i] = sums[i] - std::exchange(x2, std::exchange(x1, sums[i]));
    unit.mX1 = x1;
    unit.mX2 = x2;
}

void tune(Resonators& group, uint32_t lane, float w, float amplitude, float ringTime, float sampleRate) {
    // The radius makes the ringing fall to 0.001 in `ringTime` seconds. A time of 0 would divide
    // by zero, so it gets radius 0, which leaves no feedback at all.
    const float radius = ringTime == 0 ? 0 : static_cast<float>(std::exp(kLog001 / (ringTime * sampleRate)));
    // A pole pair doesn't peak exactly at its own angle; this factor shifts the poles so that the
    // recursion's peak falls on `w`. It nears 1 as the radius does.
    const float cosine = 2 * radius * std::cos(w) / (1 + radius * radius);
    group.b1[lane] = 2 * radius * cosine;
    group.b2[lane] = -(radius * radius);
    group.a0[lane] = amplitude * 0.25f;
}

void Klank_Ctor(Klank& unit) {
    const uint32_t partials = countPartials(unit, Klank::kPartials);
    const uint32_t groups = groupsFor(partials);
    if (!unit.mGroups.allocate(*unit.mWorld, groups))
        return failAllocation(unit, "Klank_Ctor");

    const float scale = inRadiansPerSample(unit, Klank::kFrequencyScale);
    const float offset = inRadiansPerSample(unit, Klank::kFrequencyOffset);
    // The order of the sums is fixed: the group that is not full holds the last partials, and goes first.
    const uint32_t firstFullGroup = partials % kLanes != 0;
    for (uint32_t k = 0; k < partials; ++k) {
        const uint32_t first = Klank::kPartials + k * kInputsPerPartial;
        // With 5 partials there are 2 groups and the first full one is 1: partials 0 to 3 go to
        // group 1, and partial 4 wraps round to lane 0 of group 0. With 8, partial 0 begins in
        // group 0.
        tune(unit.mGroups[(firstFullGroup + k / kLanes) % groups], k % kLanes,
             scale * unit.in0(first + Klank::kFrequency) + offset, unit.in0(first + Klank::kAmplitude),
             unit.in0(first + Klank::kRingTime) * unit.in0(Klank::kDecayScale),
             static_cast<float>(unit.mRate->sampleRate));
    }
    start<Klank_next>(unit);
    // Cleared after `start`, so that the first block runs from rest whatever `start` has left in
    // the state.
    unit.mX1 = unit.mX2 = 0;
    for (Resonators& group : unit.mGroups)
        group.y1 = group.y2 = Lanes{};
}

} // namespace

void defineBanks(UnitInterfaceTable& table) {
    defineUnit<Klang, Klang_Ctor>(table, "Klang", kOwnReach);
    defineUnit<Klank, Klank_Ctor>(table, "Klank", kOwnReach);
}

} // namespace zelkor::units
