// Constants, and the ways from control rate to audio rate and back.
#include "units/core/lf/family.h"

namespace zelkor::units {
namespace {

// Carries a signal between control and audio rate, or holds a constant. `Level` keeps the last
// value reached, which lets K2A fall back on DC's constant fill while its input stands still. T2K
// and T2A carry triggers, so they keep a peak or an edge that plain sampling could miss.
enum Input { kSignal, kSampleOffset };

struct Level : Unit {
    float mLevel;
};

void DC_next(Level& unit, int n) {
    float* out = unit.out();
    if (n == 64) {
        const float group[4] = {unit.mLevel, unit.mLevel, unit.mLevel, unit.mLevel};
        std::copy_n(group, 4, out);
        return fillBlock64(out + 4, group);
    }
    fillBlock(out, n, [level = unit.mLevel](int) { return level; });
}

void DC_Ctor(Level& unit) {
    const float value = unit.in0(kSignal);
    unit.out0() = unit.mLevel = value == 0 ? 0 : value; // never -0
    setWideCalc<DC_next>(unit);
}

void K2A_next(Level& unit, int n) {
    const float target = unit.in0(kSignal);
    if (target == unit.mLevel)
        return DC_next(unit, n);
    // `mLevel` takes the target at once, so if the input then stays put, the next block is
    // constant.
    Ramp<> ramp(unit, std::exchange(unit.mLevel, target), target);
    if (n % 16 == 0)
        rampFill(unit.out(), ramp.value, ramp.slope, n);
    else
        std::generate_n(unit.out(), n, [&] { return ramp.useThenStep(); });
}

void K2A_Ctor(Level& unit) {
    unit.out0() = unit.mLevel = unit.in0(kSignal);
    setWideCalc<K2A_next>(unit);
}

void A2K_next(Unit& unit) { unit.out0() = unit.in0(kSignal); }

// Starting from 0 means that a block with nothing positive gives 0, and a NaN fails the comparison
// and is passed over: -0.5, 0.2, 0.8 gives 0.8.
void T2K_next(Unit& unit) {
    const Signal in = unit.signal(kSignal);
    float highest = 0;
    for (int i = 0; i < unit.mParent->mAudioRate->blockLength; ++i)
        highest = in[i] > highest ? in[i] : highest;
    unit.out0() = highest;
}

void T2K_Ctor(Unit& unit) {
    unit.out0() = unit.in0(kSignal);
    setCalc<T2K_next>(unit);
}

struct T2A : Unit {
    EdgeDetector mTrigger;
};

void T2A_next(T2A& unit, int n) {
    const float level = unit.in0(kSignal);
    // In a block of 64, an offset of 100 becomes 63 and -3 becomes 0.
    const int offset = std::clamp(toInt(unit.in0(kSampleOffset)), 0, unit.mBlockLength - 1);
    ZeroOutput_next(unit, n);
    // `rises` stands first so that the detector sees the level in every call, even when the offset
    // lies beyond `n`.
    if (unit.mTrigger.rises(level) && offset < n)
        unit.out()[offset] = level;
}

} // namespace

void defineRateConverters(UnitInterfaceTable& table) {
    defineUnit<Level, K2A_Ctor>(table, "K2A", kOwnReach);
    defineUnit<Unit, start<A2K_next>>(table, "A2K", kOwnReach);
    defineUnit<Unit, T2K_Ctor>(table, "T2K", kOwnReach);
    defineUnit<T2A, startAndRewind<T2A_next>>(table, "T2A", kOwnReach);
    defineUnit<Level, DC_Ctor>(table, "DC", kOwnReach);
}

} // namespace zelkor::units
