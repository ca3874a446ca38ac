#include "engine/side_by_side.h"

#include "engine/graph_functions.h"
#include "engine/hidden_world.h"
#include "engine/node_functions.h"
#include "zuzarader/base/saturate.h"

#include <algorithm>
#include <cstdint>

namespace zelkor::engine {
namespace {

/// The input that names a unit's done action, or null.
const InputSpec* doneActionInput(const UnitSpec& unit) {
    const int8_t input = unit.mUnitDef->mSideBySide.doneActionInput;
    return input >= 0 && static_cast<size_t>(input) < unit.mInputs.size() ? &unit.mInputs[input] : nullptr;
}

/// Notes where a unit's done action comes from. False when no check before a block could tell whether it is safe.
bool noteDoneAction(GraphDef& def, const UnitSpec& unit, size_t& sources, bool speaksAlone) {
    const InputSpec* input = doneActionInput(unit);
    if (!input)
        return true;
    if (input->mFromUnit < 0)
        return DoneAction_KeepsNeighbours(def.mConstants[input->mFromOutput], speaksAlone);
    const UnitSpec& source = def.mUnitSpecs[input->mFromUnit];
    const uint32_t control = static_cast<uint32_t>(source.mSpecialIndex) + static_cast<uint32_t>(input->mFromOutput);
    if (source.mUnitDef->mFolding.controls != Folding::Controls::copies || source.mCalcRate == CalcRate::audio ||
        source.mSpecialIndex < 0 || control >= def.mInitialControlValues.size())
        return false;
    def.mDoneActionSources[sources++] = {control, input->mWire};
    return true;
}

Reach reachOf(const UnitDef& kind, int16_t specialIndex) {
    const SideBySide& traits = kind.mSideBySide;
    return traits.reachOf ? traits.reachOf(specialIndex) : traits.reach;
}

bool mayRunSideBySide(GraphDef& def, size_t& sources) {
    if (def.mResampled)
        return false;
    // Two units that write buses would add to a bus in another order, and two that log would write their lines in
    // another order. One of each is run lane by lane, in the synths' order. Units that draw take their draws from one
    // generator that the synths share, in the order they run: so do any number of them, where no unit with a kernel
    // for lanes lies among them, since the units between two kernels run synth after synth, each synth's in order.
    // Where one might run in lanes between two of them, the second's draws for the first synth would come after the
    // first's for every synth. A lone unit that draws may run in lanes, drawing for each synth in turn; where more
    // than one draws, none of them does, as if its kind had no kernel. Kernels that only join are not worth keeping
    // the synths apart for: where one lies between two drawers, none of them runs in lanes.
    int busWriters = 0, drawers = 0, loggers = 0, speakers = 0, drawing = 0;
    for (const UnitSpec& unit : def.mUnitSpecs) {
        const SideBySide& traits = unit.mUnitDef->mSideBySide;
        speakers += traits.reach == Reach::logs || doneActionInput(unit);
        drawing += reachOf(*unit.mUnitDef, unit.mSpecialIndex) == Reach::draws;
    }
    def.mSpeaksAlone = speakers <= 1;
    def.mDrawersInTurn = drawing > 1;
    def.mJoinersInTurn = false;
    bool kernels = false, kernelSinceDrawer = false, joinerSinceDrawer = false;
    for (const UnitSpec& unit : def.mUnitSpecs) {
        const SideBySide& traits = unit.mUnitDef->mSideBySide;
        const Reach reach = reachOf(*unit.mUnitDef, unit.mSpecialIndex);
        const bool hasKernels = !traits.kernels.empty() && !(def.mDrawersInTurn && reach == Reach::draws);
        // A kernel that only joins runs its step in lanes all the same, between drawers too.
        const bool leads = hasKernels && !std::ranges::all_of(traits.kernels, &LaneKernel::joins);
        if (reach == Reach::draws) {
            if (drawers > 0 && (kernelSinceDrawer || leads))
                return false;
            def.mJoinersInTurn |= drawers > 0 && joinerSinceDrawer;
            ++drawers;
        }
        kernelSinceDrawer |= drawers > 0 && leads;
        joinerSinceDrawer |= drawers > 0 && hasKernels && !leads;
        busWriters += reach == Reach::busWrite;
        loggers += reach == Reach::logs;
        kernels |= leads;
        if (reach == Reach::unknown || unit.mCalcRate == CalcRate::demand || busWriters > 1 || loggers > 1 ||
            !noteDoneAction(def, unit, sources, def.mSpeaksAlone))
            return false;
    }
    // Without a kernel for lanes the synths would only run in another order, and kernels that only join save less
    // than running side by side costs.
    return kernels;
}

/// Whether a synth may run beside others in this block.
bool mayJoin(const Graph& graph) {
    if (graph.mQueuedUnitCommands || graph.mNumSubBlocks != 1)
        return false;
    for (const Control& control : graph.mControls)
        if (control.mMap != ControlMap::none)
            return false;
    // A plain control unit passes the value on in its calc; one at scalar rate keeps the first it passed.
    for (const DoneActionSource& source : graph.def().mDoneActionSources)
        if (!DoneAction_KeepsNeighbours(graph.mControls[source.mControl].mValue, graph.def().mSpeaksAlone) ||
            !DoneAction_KeepsNeighbours(*graph.mWire[source.mWire].mBuffer, graph.def().mSpeaksAlone))
            return false;
    return true;
}

/// The first of the wire buffers of a lane.
float* laneWires(const World& world, uint32_t lane) {
    if (lane == 0)
        return world.mWireBufSpace;
    return world.mHidden->mArrays.laneWireSpace.data() +
           (lane - 1) * WireLaneStride(world.mMaxWireBufs, world.mBlockSize);
}

/// Points the synth's audio wires, and its units' pointers to them, at the set of wire buffers of `lane`.
void moveToLane(Graph& graph, uint32_t lane) {
    const World& world = *graph.mWorld;
    const size_t length = size_t{world.mMaxWireBufs} * static_cast<size_t>(world.mBlockSize);
    const auto from = reinterpret_cast<uintptr_t>(laneWires(world, graph.mLane));
    const ptrdiff_t shift = laneWires(world, lane) - laneWires(world, graph.mLane);
    const auto move = [&](auto*& samples) {
        if (reinterpret_cast<uintptr_t>(samples) - from < length * sizeof(float))
            samples += shift;
    };
    for (Unit* unit : graph.mUnits) {
        // A unit that has factors has those of signals after those of constants, which do not move.
        const uint32_t inputs = unit->hasFactors() ? 3 * unit->mNumInputs : unit->mNumInputs;
        for (uint32_t i = 0; i < inputs; ++i)
            move(unit->mInBuf[i]);
        for (uint32_t i = 0; i < unit->mNumOutputs; ++i)
            move(unit->mOutBuf[i]);
    }
    for (Wire& wire : graph.mWire)
        move(wire.mBuffer);
    graph.mLane = static_cast<uint8_t>(lane);
}

/// Asks for all of a node's memory: a run goes through its synths' units side by side, where the processor would not
/// see them as one stream each.
void prefetchWhole(const Node* node) {
    if (!node)
        return;
    Node_Prefetch(node);
    constexpr size_t kCacheLine = 64, kMostLines = 64;
    const auto start = reinterpret_cast<uintptr_t>(node);
    const size_t lines = std::min(node->mDef->mRunSize / kCacheLine + 1, kMostLines);
    for (size_t line = 12; line < lines; ++line)
        __builtin_prefetch(reinterpret_cast<const void*>(start + line * kCacheLine));
}

/// The kernel that computes step `step` of every lane at once, where all of its units have a calc function that one
/// stands in for, with the units in `units`. None for units that draw where `drawersInTurn`
/// (`GraphDef::mDrawersInTurn`), nor one that only joins where `joinersInTurn` (`GraphDef::mJoinersInTurn`). The
/// first lane's unit answers for its kind, so the other lanes' units are looked at only where it has a kernel.
const LaneKernel* laneKernelAt(Unit* const* const* calcUnits, int count, size_t step, Unit** units, bool drawersInTurn,
                               bool joinersInTurn) {
    const Unit& lead = *calcUnits[0][step];
    const std::span<const LaneKernel> kernels = lead.mUnitDef->mSideBySide.kernels;
    if (kernels.empty() || (drawersInTurn && reachOf(*lead.mUnitDef, lead.mSpecialIndex) == Reach::draws))
        return nullptr;
    const UnitCalcFunc calc = lead.mCalcFunc;
    for (const LaneKernel& kernel : kernels) {
        if (kernel.single != calc || (joinersInTurn && kernel.joins))
            continue;
        for (int lane = 0; lane < count; ++lane) {
            units[lane] = calcUnits[lane][step];
            if (units[lane]->mCalcFunc != calc)
                return nullptr;
        }
        return &kernel;
    }
    return nullptr;
}

/// Whether in every lane the unit in `to` reads the first output of the one in `from` as its first input, and
/// nothing else reads it, so that the two kernels may pass it between them as lanes. The synths share their
/// definition and its layout of wires, so the first lane answers for the others but for where their samples lie.
bool readsAlone(const Graph& graph, Unit* const* from, Unit* const* to, int count) {
    const Unit& source = *from[0];
    const Unit& reader = *to[0];
    if (source.mNumOutputs == 0 || reader.mNumInputs == 0 || source.mBlockLength != reader.mBlockLength ||
        reader.mInput[0] != source.outputWire(0) || reader.mUnitDef->mFolding.takesFactors())
        return false;
    const std::span<const WireReaders> readers = graph.def().mWireReaders;
    const auto wire = static_cast<size_t>(source.outputWire(0) - graph.mWire.data());
    if (wire >= readers.size() || readers[wire] != WireReaders::firstInputAlone)
        return false;
    for (int lane = 0; lane < count; ++lane)
        if (to[lane]->mInBuf[0] != from[lane]->mOutBuf[0])
            return false;
    return true;
}

} // namespace

size_t GraphDef_CountDoneActionInputs(const GraphDef& def) {
    size_t count = 0;
    for (const UnitSpec& unit : def.mUnitSpecs)
        count += doneActionInput(unit) != nullptr;
    return count;
}

void GraphDef_JudgeSideBySide(GraphDef& def) {
    size_t sources = 0;
    def.mSideBySide = mayRunSideBySide(def, sources);
    def.mDoneActionSources = def.mSideBySide ? def.mDoneActionSources.first(sources) : std::span<DoneActionSource>();
    if (!def.mSideBySide || def.mWireReaders.size() != def.mNumWires) {
        def.mWireReaders = {};
        return;
    }
    std::ranges::fill(def.mWireReaders, WireReaders::none);
    for (const UnitSpec& unit : def.mUnitSpecs)
        for (size_t i = 0; i < unit.mInputs.size(); ++i) {
            const InputSpec& input = unit.mInputs[i];
            if (input.mFromUnit < 0 || input.mWire >= def.mNumWires)
                continue;
            WireReaders& readers = def.mWireReaders[input.mWire];
            readers = readers == WireReaders::none && i == 0 ? WireReaders::firstInputAlone : WireReaders::others;
        }
}

bool DoneAction_KeepsNeighbours(float action, bool speaksAlone) {
    // Ending itself, the node before it, all nodes before it, or its group: each has run its block by then, or goes on
    // with it as it would have. Pausing itself or the node before, or resuming the next (which is running, or else
    // not in the run), says so at once: safe where no other unit of the synth says anything in the block, so that the
    // lines come in the synths' order. Whatever frees at once, or ends or pauses what comes after, is not safe.
    switch (float_to_int_saturated(action)) {
    case 1:
    case 9:
    case 15: return speaksAlone;
    case 4:
    case 5:
    case 6:
    case 8:
    case 10:
    case 11:
    case 12:
    case 13: return false;
    default: return true;
    }
}

Node* Graph_CalcSideBySide(Graph& first) {
    Graph* lanes[kMaxLanes] = {&first};
    int count = 1;
    Node* next = first.mNext;
    if (mayJoin(first)) {
        for (; count < kMaxLanes && next && next->mDef == first.mDef && next->mCalcFunc == Graph_Calc &&
               static_cast<Graph&>(*next).mCalcUnits.size() == first.mCalcUnits.size() &&
               mayJoin(static_cast<Graph&>(*next));
             next = next->mNext)
            lanes[count++] = static_cast<Graph*>(next);
    }
    if (count == 1) {
        Graph_Calc(first);
        return next;
    }

    for (int lane = 0; lane < count; ++lane) {
        if (lanes[lane]->mLane != lane)
            moveToLane(*lanes[lane], static_cast<uint32_t>(lane));
        lanes[lane]->mSubBlock = 0;
    }
    // The synths of the next run are asked for while this one runs, a few at each step: each is reached through the
    // one before it, which has been asked for at the step before.
    Node* ahead = next;
    prefetchWhole(ahead);
    int asked = 1;
    const auto askAhead = [&] {
        for (int k = 0; k < 2 && ahead && asked < kMaxLanes; ++k, ++asked)
            prefetchWhole(ahead = ahead->mNext);
    };
    // The units between two that run in lanes run synth after synth, each synth's in order, as they would alone.
    // Two kernels in a row may pass a signal between them as lanes (`LaneKernel`), through one of two blocks.
    Unit* unitsAt[2][kMaxLanes];
    // The synths' lists of units that run do not change during the block: no unit of a run deletes or rebuilds one.
    Unit* const* calcUnits[kMaxLanes];
    for (int lane = 0; lane < count; ++lane)
        calcUnits[lane] = lanes[lane]->mCalcUnits.data();
    const bool drawersInTurn = first.def().mDrawersInTurn;
    const bool joinersInTurn = first.def().mJoinersInTurn;
    const auto kernelAt = [&](size_t step, Unit** units) {
        return laneKernelAt(calcUnits, count, step, units, drawersInTurn, joinersInTurn);
    };
    alignas(32) float handedBlocks[2][kMaxLanes * kLongestHandedBlock];
    const float* taken = nullptr;
    int current = 0;
    const size_t steps = first.mCalcUnits.size();
    // The kernel of the step at hand, whose units are in `unitsAt[current]`.
    const LaneKernel* kernel = steps > 0 ? kernelAt(0, unitsAt[current]) : nullptr;
    for (size_t step = 0; step < steps;) {
        askAhead();
        Unit** const units = unitsAt[current];
        if (kernel) {
            const int n = units[0]->mBlockLength;
            Unit** const after = unitsAt[current ^ 1];
            const LaneKernel* const next = step + 1 < steps ? kernelAt(step + 1, after) : nullptr;
            float* const handed = kernel->hands && next && next->takes && n <= kLongestHandedBlock &&
                                          readsAlone(first, units, after, count)
                                      ? handedBlocks[current]
                                      : nullptr;
            if (taken || handed)
                kernel->handing(units, count, n, taken, handed);
            else
                kernel->lanes(units, count, n);
            taken = handed;
            current ^= 1;
            kernel = next;
            ++step;
            continue;
        }
        size_t end = step + 1;
        while (end < steps && !(kernel = kernelAt(end, units)))
            ++end;
        for (int lane = 0; lane < count; ++lane) {
            for (size_t at = step; at < end; ++at) {
                Unit* const unit = calcUnits[lane][at];
                unit->mCalcFunc(*unit, unit->mBlockLength);
            }
        }
        step = end;
    }
    for (int lane = 0; lane < count; ++lane)
        lanes[lane]->mSubBlock = 1;
    return next;
}

} // namespace zelkor::engine
