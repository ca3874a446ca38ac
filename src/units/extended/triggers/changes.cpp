// Units that choose a value by how much a signal has moved.
#include "units/extended/triggers/family.h"

namespace zelkor::units {
namespace {

struct Change : Unit {
    enum Input { kA, kB };
    struct State {
        float a, b;
        // Kept from sample to sample, so that equal movements repeat the last choice.
        bool choseA;
    } state;
};

enum class Prefer { most, least };

template <Prefer kPrefer>
void Change_next(Change& unit, int n) {
    const Signal a = unit.signal(Change::kA);
    const Signal b = unit.signal(Change::kB);
    stepThrough(unit, n, [=](Change::State& s, int i) {
        // Positive when `a` has moved further since the previous sample. If `a` goes from 0 to 0.5
        // and `b` from 0.2 to 0.1, it is 0.4: `most` gives 0.5 and `least` gives 0.1.
        const float lead = std::abs(a[i] - s.a) - std::abs(b[i] - s.b);
        if (lead > 0 || lead < 0)
            s.choseA = (lead > 0) == (kPrefer == Prefer::most);
        s.a = a[i];
        s.b = b[i];
        return s.choseA ? s.a : s.b;
    });
}

template <Prefer kPrefer>
void Change_Ctor(Change& unit) {
    // Until the movements first differ, `most` gives `b` and `least` gives `a`.
    unit.state.choseA = kPrefer == Prefer::least;
    startDrivenBy<Change_next<kPrefer>, Change::kA, Change::kB>(unit);
}

struct LastValue : Unit {
    enum Input { kSignal, kThreshold };
    struct State {
        float previous, current;
    } state;
};

void LastValue_next(LastValue& unit, int n) {
    const Signal in = unit.signal(LastValue::kSignal);
    const float threshold = unit.in0(LastValue::kThreshold);
    stepThrough(unit, n, [=](LastValue::State& s, int i) {
        // The new pair is built before it is assigned, so the old `current` becomes `previous`.
        // With a threshold of 0.5 and a `current` of 1, an input of 1.2 changes nothing, while 1.6
        // makes the output 1.
        if (threshold <= std::abs(in[i] - s.current))
            s = {s.current, in[i]};
        return s.previous;
    });
}

void LastValue_Ctor(LastValue& unit) {
    unit.state.previous = unit.state.current = unit.in0(LastValue::kSignal);
    startDrivenBy<LastValue_next, LastValue::kSignal>(unit);
}

} // namespace

void defineChanges(UnitInterfaceTable& table) {
    defineUnit<Change, Change_Ctor<Prefer::most>>(table, "MostChange", kOwnReach);
    defineUnit<Change, Change_Ctor<Prefer::least>>(table, "LeastChange", kOwnReach);
    defineUnit<LastValue, LastValue_Ctor>(table, "LastValue", kOwnReach);
}

} // namespace zelkor::units
