// Units that end or pause their own synth or another node. None asks in its constructor: starting the synth would
// undo the request.
#include "units/extended/triggers/family.h"
#include "units/kit/demand.h"

namespace zelkor::units {
namespace {

using Request = void (*)(Node&);

// Shares the `Request` signature with `pauseNode`, so that either can be a template argument of
// the units below.
void endNode(Node& node) { services(*node.mWorld).nodeEnd(node); }
void pauseNode(Node& node) { services(*node.mWorld).nodeRun(node, false); }

struct Watcher : Unit {
    const Unit* watched; ///< Null when the input is a constant.
};

// A constant input has no unit behind it and so never counts as done.
void Done_next(Watcher& unit) { unit.out0() = unit.watched && unit.watched->mDone ? 1 : 0; }

void Done_Ctor(Watcher& unit) {
    unit.watched = sourceOf(unit, 0);
    start<Done_next>(unit);
}

template <Request kRequest>
void WhenDone_next(Watcher& unit) {
    unit.out0() = unit.in0(0);
    // No null check is needed, since the constructor installs this calculation only when there is
    // a unit to watch.
    if (unit.watched->mDone) {
        kRequest(*unit.mParent);
        // Replaces this calculation, so the request is made once and later blocks are silent, even
        // if the node is still there.
        unit.mCalcFunc = services(unit).clearUnitOutputs;
    }
}

template <Request kRequest>
void WhenDone_Ctor(Watcher& unit) {
    unit.watched = sourceOf(unit, 0);
    if (!unit.watched)
        return silence(unit);
    setCalc<WhenDone_next<kRequest>>(unit);
    // Written by hand, because running the calculation here could already make the request.
    unit.out0() = unit.in0(0);
}

struct NodeSwitch : Unit {
    enum Input { kSignal, kNodeID };
    EdgeDetector trigger;
    // Starting from true, a signal that is 0 at the first calculation pauses the node, and one
    // that is not sends nothing.
    bool running = true;

    // Looked up afresh for each request, with the ID of that moment, as the node may have gone
    // since the last one. Callers must check for null.
    Node* target() const { return services(*mWorld).getNode(*mWorld, toInt(in0(kNodeID))); }
};

template <Request kRequest>
void Self_next(NodeSwitch& unit) {
    if (unit.trigger.rises(unit.in0(NodeSwitch::kSignal)))
        kRequest(*unit.mParent);
    unit.out0() = 0;
}

template <Request kRequest>
void Self_Ctor(NodeSwitch& unit) {
    setCalc<Self_next<kRequest>>(unit);
}

void Free_next(NodeSwitch& unit) {
    const float trigger = unit.in0(NodeSwitch::kSignal);
    if (unit.trigger.rises(trigger))
        if (Node* node = unit.target())
            endNode(*node);
    unit.out0() = trigger;
}

void Pause_next(NodeSwitch& unit) {
    const float gate = unit.in0(NodeSwitch::kSignal);
    // Any value but 0 means run, negative ones included. The exchange records the new state even
    // if no node is found, so a request is not repeated until the signal changes between zero and
    // nonzero again.
    if (const bool run = gate != 0; run != std::exchange(unit.running, run))
        if (Node* node = unit.target())
            services(unit).nodeRun(*node, run);
    unit.out0() = gate;
}

template <auto Calc>
void NodeSwitch_Ctor(NodeSwitch& unit) {
    setCalc<Calc>(unit);
    unit.out0() = unit.in0(NodeSwitch::kSignal);
}

} // namespace

void defineNodeControl(UnitInterfaceTable& table) {
    defineUnit<Watcher, Done_Ctor>(table, "Done", kOwnReach); // reads a unit of its own synth that runs before it
    defineUnit<Watcher, WhenDone_Ctor<endNode>>(table, "FreeSelfWhenDone");
    defineUnit<Watcher, WhenDone_Ctor<pauseNode>>(table, "PauseSelfWhenDone");
    defineUnit<NodeSwitch, Self_Ctor<endNode>>(table, "FreeSelf");
    defineUnit<NodeSwitch, Self_Ctor<pauseNode>>(table, "PauseSelf");
    defineUnit<NodeSwitch, NodeSwitch_Ctor<Free_next>>(table, "Free");
    defineUnit<NodeSwitch, NodeSwitch_Ctor<Pause_next>>(table, "Pause");
}

} // namespace zelkor::units
