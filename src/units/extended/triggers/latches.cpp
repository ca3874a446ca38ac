// Units that hold a level until something tells them otherwise.
#include "units/extended/triggers/family.h"

namespace zelkor::units {
namespace {

// Passes a signal on or holds its last accepted value, depending on a trigger or a gate, and turns
// a signal into on and off with two thresholds. Each unit keeps what it holds in its state, which
// `stepThrough` carries from block to block. The gate has a second calculation for a gate that is
// not audio rate.
struct Latch : Unit {
    enum Input { kSignal, kTrigger };
    struct State {
        EdgeDetector trigger;
        float level;
    } state;
};

void Latch_next(Latch& unit, int n) {
    const Signal in = unit.signal(Latch::kSignal);
    const Signal trigger = unit.signal(Latch::kTrigger);
    stepThrough(unit, n,
                [=](Latch::State& s, int i) { return s.level = s.trigger.rises(trigger[i]) ? in[i] : s.level; });
}

struct Gate : Unit {
    enum Input { kSignal, kGate };
    float state;
};

void Gate_next(Gate& unit, int n) {
    const Signal in = unit.signal(Gate::kSignal);
    const Signal gate = unit.signal(Gate::kGate);
    stepThrough(unit, n, [=](float& level, int i) { return level = gate[i] > 0 ? in[i] : level; });
}

void Gate_next_heldGate(Gate& unit, int n) {
    if (unit.in0(Gate::kGate) > 0) {
        copyInputToOutput(unit, n);
        // The last sample is what the output holds once the gate closes.
        unit.state = unit.out()[n - 1];
    } else {
        std::fill_n(unit.out(), n, unit.state);
    }
}

void Gate_Ctor(Gate& unit) {
    if (unit.isAudioIn(Gate::kGate))
        startAndRewind<Gate_next>(unit);
    else
        startAndRewind<Gate_next_heldGate>(unit);
}

struct Schmidt : Unit {
    enum Input { kSignal, kLow, kHigh };
    bool state;
};

void Schmidt_next(Schmidt& unit, int n) {
    const Signal in = unit.signal(Schmidt::kSignal);
    const float low = unit.in0(Schmidt::kLow);
    const float high = unit.in0(Schmidt::kHigh);
    stepThrough(unit, n, [=](bool& on, int i) {
        // The state changes only beyond the far threshold. With low 0.2 and high 0.8, 0.9 switches
        // on, 0.5 stays on and 0.1 switches off. NaN fails both comparisons and leaves the state
        // alone.
        on = on ? !(in[i] < low) : in[i] > high;
        return on ? 1.0f : 0.0f;
    });
}

} // namespace

void defineLatches(UnitInterfaceTable& table) {
    // Only the trigger counts as a driver: an audio-rate signal cannot move the output between
    // triggers.
    defineUnit<Latch, startDrivenBy<Latch_next, Latch::kTrigger>>(table, "Latch", kOwnReach);
    defineUnit<Gate, Gate_Ctor>(table, "Gate", kOwnReach);
    defineUnit<Schmidt, startAndRewind<Schmidt_next>>(table, "Schmidt", kOwnReach);
}

} // namespace zelkor::units
