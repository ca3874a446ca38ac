// Single random values, drawn when the synth is made or at a trigger, and the two units that steer the generator.
#include "units/core/noise/family.h"
#include "units/kit/demand.h"

namespace zelkor::units {
namespace {

// A draw of 0.25 between 2 and 10 gives 0.25 * 8 + 2 = 4. With `high` below `low` the range runs
// downwards from `low`.
float uniform(RGen& generator, float low, float high) { return RGen_NextFloat(generator) * (high - low) + low; }
// Equal ratios are equally likely: from 20 to 2000 a draw of 0.5 gives 100^0.5 * 20 = 200. The
// bounds must share a sign and neither may be 0, since their ratio is raised to a fraction.
float exponential(RGen& generator, float low, float high) {
    return std::pow(high / low, RGen_NextFloat(generator)) * low;
}

/// Both bounds included. The sums wrap.
float integer(RGen& generator, float low, float high) {
    // Unsigned, since a signed overflow would be undefined. Bounds 3 and 5 give a count of 5 - 3 +
    // 1 = 3, so offsets 0 to 2 reach 3, 4 and 5.
    const uint32_t first = toInt(low), last = toInt(high);
    return static_cast<float>(
        static_cast<int32_t>(first + RGen_NextInt(generator, static_cast<int32_t>(last - first + 1))));
}

/// These have no calc function: their value lasts only at scalar rate.
struct Rand : Unit {
    enum Input { kLow, kHigh, kShape };

    // A share of 0 gives the lower bound and 1 the upper.
    void setShare(float share) { out0() = share * (in0(kHigh) - in0(kLow)) + in0(kLow); }
};

template <auto Draw>
void Rand_Ctor(Rand& unit) {
    unit.out0() = Draw(randomOf(unit), unit.in0(Rand::kLow), unit.in0(Rand::kHigh));
}

// Both draws are made whichever is kept, so the shape input doesn't shift the draws of later
// units. The larger of two leans towards the upper bound, averaging 2/3 of the range; a shape of 0
// or less keeps the smaller, averaging 1/3.
void LinRand_Ctor(Rand& unit) {
    const float a = RGen_NextFloat(randomOf(unit));
    const float b = RGen_NextFloat(randomOf(unit));
    unit.setShare(toInt(unit.in0(Rand::kShape)) > 0 ? std::max(a, b) : std::min(a, b));
}

// The mean of several uniform draws, which crowds towards the middle of the range as the count
// grows; a count of 1 is a plain uniform draw. The sum is divided by the capped count, so the
// share stays a true mean above the cap too.
void NRand_Ctor(Rand& unit) {
    constexpr int32_t kMostDraws = 65536;
    const int32_t count = std::min(toInt(unit.in0(Rand::kShape)), kMostDraws);
    float sum = 0;
    for (int32_t i = 0; i < count; ++i)
        sum += RGen_NextFloat(randomOf(unit));
    unit.setShare(sum / static_cast<float>(count));
}

struct TRand : Unit {
    enum Input { kLow, kHigh, kTrigger };

    EdgeDetector mTrigger;
    float mValue;
};

/// The rate of the lower bound decides how both are read.
template <auto Draw, class Bound>
void TRand_next(TRand& unit, int n) {
    const Bound low(unit, TRand::kLow), high(unit, TRand::kHigh);
    const Signal trigger = unit.signal(TRand::kTrigger);
    float* out = unit.out();
    EdgeDetector edge = unit.mTrigger;
    float value = unit.mValue;
    for (int i = 0; i < n; ++i) {
        // The bounds are read at the sample of the trigger; between triggers their changes have no
        // effect.
        if (edge.rises(trigger[i]))
            value = Draw(randomOf(unit), low[i], high[i]);
        out[i] = value;
    }
    // Carried to the next block, so that an edge on the block boundary is judged against the last
    // sample of this one.
    unit.mTrigger = edge;
    unit.mValue = value;
}

template <auto Draw>
void TRand_Ctor(TRand& unit) {
    // Starting from the trigger's own first value keeps a trigger that is already up from counting
    // as a rise. The draw below supplies the value to hold until a real one comes.
    unit.mTrigger.previous = unit.in0(TRand::kTrigger);
    unit.out0() = unit.mValue = Draw(randomOf(unit), unit.in0(TRand::kLow), unit.in0(TRand::kHigh));
    byRates<TRand::kLow>(unit, [&]<class Bound> { setCalc<TRand_next<Draw, Bound>>(unit); });
}

struct CoinGate : Unit {
    enum Input { kProbability, kTrigger };

    EdgeDetector mTrigger;
};

void CoinGate_next(CoinGate& unit, int n) {
    const float probability = unit.in0(CoinGate::kProbability);
    const float* trigger = unit.in(CoinGate::kTrigger);
    EdgeDetector edge = unit.mTrigger;
    float* out = unit.out();
    // The draw stands behind `&&`, so the generator moves on only at a rise. A trigger that passes
    // keeps its own level, for that one sample. A probability of 1 passes them all, as a draw
    // stays below 1.
    for (int i = 0; i < n; ++i)
        out[i] = edge.rises(trigger[i]) && RGen_NextFloat(randomOf(unit)) < probability ? trigger[i] : 0;
    unit.mTrigger = edge;
}

void CoinGate_Ctor(CoinGate& unit) {
    unit.mTrigger.previous = unit.in0(CoinGate::kTrigger);
    services(unit).clearUnitOutputs(unit, 1);
    setCalc<CoinGate_next>(unit);
}

struct RandSeed : Unit {
    enum Input { kTrigger, kSeed };

    EdgeDetector mTrigger;
};

void RandSeed_next(RandSeed& unit, int n) {
    for (const float level : std::span(unit.in(RandSeed::kTrigger), n)) {
        // The seed is pulled only at a rise, so a demand-rate seed input advances once per
        // trigger. Later draws from the same generator follow the new seed, also those of other
        // units.
        if (unit.mTrigger.rises(level)) {
            const int32_t seed = toInt(Unit_PullInput(unit, RandSeed::kSeed, n));
            RGen_Init(randomOf(unit), seed);
        }
    }
    ZeroOutput_next(unit, n);
}

struct RandID : Unit {
    enum Input { kGenerator };
};

// Only the synth's pointer moves: the chosen generator carries on from its present state, shared
// with whatever else uses that number. A number beyond the world's generators leaves the synth
// with the one it has.
void RandID_next(RandID& unit) {
    if (const auto number = saturate<uint32_t>(unit.in0(RandID::kGenerator)); number < unit.mWorld->mNumRGens)
        unit.mParent->mRGen = &unit.mWorld->mRGens[number];
    unit.out0() = 0;
}

} // namespace

void defineRandomValues(UnitInterfaceTable& table) {
    // These draw when the synth is made, before it runs any block, and not in a block.
    defineUnit<Rand, Rand_Ctor<uniform>>(table, "Rand", kEveryOutput, kNoFolding, kOwnReach);
    defineUnit<Rand, Rand_Ctor<exponential>>(table, "ExpRand", kEveryOutput, kNoFolding, kOwnReach);
    defineUnit<Rand, Rand_Ctor<integer>>(table, "IRand", kEveryOutput, kNoFolding, kOwnReach);
    defineUnit<Rand, LinRand_Ctor>(table, "LinRand", kEveryOutput, kNoFolding, kOwnReach);
    defineUnit<Rand, NRand_Ctor>(table, "NRand", kEveryOutput, kNoFolding, kOwnReach);
    defineUnit<TRand, TRand_Ctor<uniform>>(table, "TRand", {.reach = Reach::draws});
    defineUnit<TRand, TRand_Ctor<exponential>>(table, "TExpRand", {.reach = Reach::draws});
    defineUnit<TRand, TRand_Ctor<integer>>(table, "TIRand", {.reach = Reach::draws});
    defineUnit<CoinGate, CoinGate_Ctor>(table, "CoinGate", {.reach = Reach::draws});
    defineUnit<RandSeed, start<RandSeed_next>>(table, "RandSeed");
    defineUnit<RandID, start<RandID_next>>(table, "RandID");
}

} // namespace zelkor::units
