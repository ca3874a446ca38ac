// Noise without a generator: chaotic maps, and two ways to maltreat the bits of a signal.
#include "units/core/noise/family.h"
#include "units/core/noise/segments.h"

namespace zelkor::units {
namespace {

// Makes noise by iterating two chaotic recurrences, and alters signals by working on the bits of
// their floats. Crackle and Logistic carry their last values from block to block and read the
// chaos parameter once a block. Hasher and MantissaMask keep no state and treat each sample by
// itself.
struct Crackle : Unit {
    enum Input { kChaos };

    float mY1, mY2;
};

void Crackle_next(Crackle& unit, int n) {
    const float chaos = unit.in0(Crackle::kChaos);
    float y1 = unit.mY1, y2 = unit.mY2;
    std::generate_n(unit.out(), n, [&] {
        // The new value is worked out from both old ones before `y1` moves into `y2`. With chaos
        // 1.5, y1 = 0.5 and y2 = 0 it gives 0.7, then 0.5.
        y2 = std::exchange(y1, std::abs(y1 * chaos - y2 - 0.05f));
        return y1;
    });
    unit.mY1 = y1;
    unit.mY2 = y2;
}

void Crackle_Ctor(Crackle& unit) {
    unit.mY1 = static_cast<float>(RGen_NextDouble(randomOf(unit)));
    start<Crackle_next>(unit);
}

struct Logistic : Unit {
    enum Input { kChaos, kFrequency, kInitialValue };

    // From a value of 0 or 1 the map gives 0 from then on.
    float step(double chaos) { return static_cast<float>(mY = (mY * chaos) * (1 - mY)); }

    double mY;
    SegmentClock mClock;
};

void Logistic_next_1(Logistic& unit, int n) {
    std::generate_n(unit.out(), n, [&, chaos = unit.in0(Logistic::kChaos)] { return unit.step(chaos); });
}

void Logistic_next_k(Logistic& unit, int n) {
    const float chaos = unit.in0(Logistic::kChaos);
    unit.mClock.run(
        unit, n, unit.in0(Logistic::kFrequency), 1, [&](float) { unit.step(chaos); },
        [&] { return static_cast<float>(unit.mY); });
}

void Logistic_Ctor(Logistic& unit) {
    const bool everySample =
        unit.isScalarIn(Logistic::kChaos) && unit.in0(Logistic::kFrequency) >= unit.mRate->sampleRate;
    unit.mY = unit.in0(Logistic::kInitialValue);
    start<Logistic_next_1>(unit);
    // `start` sets a calc too, so this has to follow it to take effect.
    if (!everySample)
        setCalc<Logistic_next_k>(unit);
}

struct BitUnit : Unit {
    enum Input { kSignal, kMantissaBits };
};

void Hasher_next(BitUnit& unit, int n) {
    fillBlock(unit.out(), n, [in = unit.in(BitUnit::kSignal)](int i) {
        // The top 23 bits of the mixed word become the mantissa of a float in [2, 4), so the
        // result lies in [-1, 1).
        return std::bit_cast<float>(mixBits(std::bit_cast<uint32_t>(in[i])) >> 9 | 0x40000000) - 3;
    });
}

void MantissaMask_next(BitUnit& unit, int n) {
    // The shift stays within 0 to 23, so sign and exponent always survive. With 3 bits it is 20,
    // and 1.7 becomes 1.625, cut towards zero.
    const uint32_t mask = UINT32_MAX << (23 - std::clamp(toInt(unit.in0(BitUnit::kMantissaBits)), 0, 23));
    fillBlock(unit.out(), n, [=, in = unit.in(BitUnit::kSignal)](int i) {
        return std::bit_cast<float>(std::bit_cast<uint32_t>(in[i]) & mask);
    });
}

} // namespace

void defineChaos(UnitInterfaceTable& table) {
    defineUnit<Crackle, Crackle_Ctor>(table, "Crackle", kOwnReach);
    defineUnit<Logistic, Logistic_Ctor>(table, "Logistic", kOwnReach);
    defineUnit<BitUnit, start<Hasher_next>>(table, "Hasher", kOwnReach);
    defineUnit<BitUnit, start<MantissaMask_next>>(table, "MantissaMask", kOwnReach);
}

} // namespace zelkor::units
