#include "engine/graph.h"

#include "engine/controls.h"
#include "engine/graph_functions.h"
#include "engine/node_functions.h"
#include "engine/osc_arg_reader.h"
#include "engine/reply.h"
#include "engine/resampling.h"
#include "engine/unit_interface.h"
#include "engine/world_functions.h"
#include "zuzarader/base/bytes.h"

#include <cassert>
#include <memory>

namespace zelkor::engine {

/// A `/u_cmd` that waits for the units, with its argument bytes after it.
struct QueuedUnitCommand {
    QueuedUnitCommand* mNext;
    ReplyTarget mSender;
    int32_t mSize;

    uint8_t* bytes() { return reinterpret_cast<uint8_t*>(this + 1); }
};
namespace {

/// The room that `count` elements take in a synth's block, where every piece starts at a multiple of 8.
template <class T>
size_t roomFor(size_t count) {
    static_assert(alignof(T) <= 8);
    return alignUp(count * sizeof(T), 8);
}

/// Hands out a synth's block from front to back. `Graph_AllocSize` adds up the same pieces.
class Carver {
public:
    explicit Carver(void* start) : mNext(static_cast<uint8_t*>(start)) {}

    template <class T>
    std::span<T> take(size_t count) {
        T* first = reinterpret_cast<T*>(mNext);
        mNext += roomFor<T>(count);
        return {first, count};
    }

    template <class T>
    std::span<T> take(size_t count, const T& value) {
        const std::span<T> elements = take<T>(count);
        std::uninitialized_fill(elements.begin(), elements.end(), value);
        return elements;
    }

    const uint8_t* position() const { return mNext; }

private:
    uint8_t* mNext;
};

void layOutControls(Graph& graph, Carver& block) {
    const std::span<const float> initialValues = graph.def().mInitialControlValues;
    graph.mControls = block.take<Control>(initialValues.size());
    for (size_t i = 0; i < initialValues.size(); ++i)
        graph.mControls[i] = {&graph.mControls[i].mValue, initialValues[i], 0, ControlMap::none};
}

void layOutTiming(Graph& graph, Carver& block) {
    const World& world = *graph.mWorld;
    graph.mAudioRate = &world.mAudioRate;
    graph.mControlRate = &world.mControlRate;
    if (!graph.def().mResampled)
        return;

    const std::span<Rate> rates = block.take<Rate>(2);
    const auto [factor, blockLength] = Graph_ResolveResampling(graph);
    graph.mResampleFlags = (blockLength != world.mBlockSize ? 1u : 0u) | (factor > 1 ? 2u : 0u);
    if (graph.isResampled()) {
        graph.mUpsampleShift = std::countr_zero(static_cast<uint32_t>(factor));
        graph.mNumSubBlocks = world.mBlockSize * factor / blockLength;
        graph.mAudioRate = new (&rates[0]) Rate(world.mSampleRate * factor, blockLength);
        graph.mControlRate = new (&rates[1]) Rate(world.mSampleRate * factor / blockLength, 1);
    }
}

void layOutLocals(Graph& graph, Carver& block) {
    const GraphDef& def = graph.def();
    graph.mLocalBufs = block.take(def.mNumLocalBufs, SndBuf{});

    const uint32_t controlBuses = def.mNumLocalControlBuses;
    graph.mLocalControlBuses = {block.take(controlBuses, 0.0f).data(),
                                block.take(controlBuses, LocalBuses::kNeverWritten).data(), controlBuses};

    const uint32_t audioBuses = def.mNumLocalAudioBuses;
    if (audioBuses == 0)
        return;
    // Their length is not known before the synth has its controls, so they cannot be part of its block.
    uint64_t* stamps = block.take(audioBuses, LocalBuses::kNeverWritten).data();
    const size_t length = size_t{audioBuses} * graph.mAudioRate->blockLength;
    if (auto* samples = static_cast<float*>(World_Alloc(*graph.mWorld, length * sizeof(float)))) {
        std::fill_n(samples, length, 0.0f);
        graph.mLocalAudioBuses = {samples, stamps, audioBuses};
    } else {
        World_Print(*graph.mWorld, "ERROR: Graph: could not allocate local audio bus, increase server's RT memory "
                                   "(e.g. via RezeroDazurid)\n");
    }
}

/// How many factor pointers follow a unit's input pointers: for each input a constant's, then a signal's, where
/// something is folded into the unit; none elsewhere.
size_t factorsOf(const UnitSpec& spec) { return spec.mTakesFactors ? 2 * spec.mInputs.size() : 0; }

/// A unit's record, its sample pointers, its factors and the values of its outputs when it is not audio rate.
size_t roomForUnit(const UnitSpec& spec) {
    const size_t heldOutputs = spec.mCalcRate == CalcRate::audio ? 0 : spec.mOutputs.size();
    return roomFor<uint8_t>(spec.mUnitDef->mAllocSize) + roomFor<float*>(spec.mInputs.size() + spec.mOutputs.size()) +
           roomFor<const float*>(factorsOf(spec)) + roomFor<float>(heldOutputs);
}

size_t roomForWires(const GraphDef& def) { return roomFor<Wire>(def.mNumWires) + roomFor<Wire*>(def.mNumUnitEnds); }

/// Lays out a unit and its outputs' wires, and names its inputs' wires. Its record and sample pointers come from
/// `block`, where the units lie side by side; its wire pointers from `wirePointers`, away from what the calc functions
/// read. Its constructor has not run yet.
Unit* Unit_New(Graph& graph, const UnitSpec& spec, Carver& block, Carver& wirePointers) {
    World& world = *graph.mWorld;
    const bool audio = spec.mCalcRate == CalcRate::audio;
    const Rate* rate = audio ? graph.mAudioRate : graph.mControlRate;

    auto* record = static_cast<Unit*>(static_cast<void*>(block.take<uint8_t>(spec.mUnitDef->mAllocSize).data()));
    const std::span<const float*> inputs = block.take<const float*>(spec.mInputs.size());
    block.take<const float*>(factorsOf(spec)); // set by `arrangeCalcUnits`
    const std::span<float*> outputs = block.take<float*>(spec.mOutputs.size());
    const std::span<float> heldValues = block.take<float>(audio ? 0 : outputs.size());
    const std::span<Wire*> inputWires = wirePointers.take<Wire*>(spec.mInputs.size());
    const std::span<Wire*> outputWires = wirePointers.take<Wire*>(spec.mOutputs.size());

    for (size_t i = 0; i < inputs.size(); ++i)
        inputWires[i] = &graph.mWire[spec.mInputs[i].mWire]; // `layOutUnits` takes their samples
    for (size_t i = 0; i < outputs.size(); ++i) {
        Wire& wire = graph.mWire[spec.mFirstWire + i];
        wire = {0, static_cast<int32_t>(spec.mCalcRate), record, audio ? nullptr : new (&heldValues[i]) float(0)};
        if (audio) // one that is never written stays silent
            wire.mBuffer =
                Unit_WritesOutput(spec, i)
                    ? world.mWireBufSpace + static_cast<size_t>(spec.mOutputs[i].mBufferIndex) * rate->blockLength
                    : world.mZeroWire->mBuffer;
        outputWires[i] = &wire;
        outputs[i] = wire.mBuffer;
    }

    return new (record) Unit{
        .mCalcFunc = ClearUnitOutputs,
        .mInBuf = inputs.data(),
        .mOutBuf = outputs.data(),
        .mInRates = spec.mInputRates.data(),
        .mWorld = &world,
        .mParent = &graph,
        .mRate = rate,
        .mUnitDef = spec.mUnitDef,
        .mNumInputs = static_cast<uint32_t>(inputs.size()),
        .mNumOutputs = static_cast<uint32_t>(outputs.size()),
        .mBlockLength = rate->blockLength,
        .mSpecialIndex = spec.mSpecialIndex,
        .mCalcRate = spec.mCalcRate,
        .mDone = false,
        .mInput = inputWires.data(),
    };
}

/// True when the controls that a unit copies are read where they lie.
bool readsInPlace(const Graph& graph, const UnitSpec& spec) {
    const auto controls = graph.mControls.subspan(static_cast<size_t>(spec.mSpecialIndex), spec.mOutputs.size());
    return std::ranges::none_of(controls, [](const Control& control) { return control.mMap != ControlMap::none; });
}

/// Lists the units that run, in order, points each factor at its constant or at its signal's samples, and points the
/// readers of each copier of controls at the controls or at the copies. Unfolded, every unit runs, readers take no
/// factors and read copies.
void arrangeCalcUnits(Graph& graph, std::span<Unit*> room, bool folded) {
    const GraphDef& def = graph.def();
    size_t count = 0;
    for (size_t i = 0; i < def.mUnitSpecs.size(); ++i) {
        const UnitSpec& spec = def.mUnitSpecs[i];
        Unit* unit = graph.mUnits[i];
        bool runs = spec.mCalcRate == CalcRate::control || spec.mCalcRate == CalcRate::audio;
        if (spec.mInPlace) {
            // Its outputs' wires say where its readers read: the controls, or what it copies them into.
            const bool inPlace = folded && readsInPlace(graph, spec);
            for (size_t output = 0; output < spec.mOutputs.size(); ++output)
                graph.mWire[spec.mFirstWire + output].mBuffer =
                    inPlace ? &graph.mControls[spec.mSpecialIndex + output].mValue : unit->mOutBuf[output];
            runs = runs && !inPlace;
        }
        if (runs && !(folded && spec.mFolded))
            room[count++] = unit;
        for (size_t input = 0; input < spec.mInputs.size(); ++input)
            if (const int32_t from = spec.mInputs[input].mFromUnit; from >= 0 && def.mUnitSpecs[from].mInPlace)
                unit->mInBuf[input] = unit->mInput[input]->mBuffer;
        const float** constants = unit->mInBuf + spec.mInputs.size();
        const float** signals = constants + spec.mInputs.size();
        for (size_t input = 0; input < factorsOf(spec) / 2; ++input) {
            const InputSpec& in = spec.mInputs[input];
            constants[input] = folded && in.mFactor >= 0 ? &def.mConstants[in.mFactor] : nullptr;
            signals[input] = folded && in.mFactorWire >= 0 ? graph.mWire[in.mFactorWire].mBuffer : nullptr;
        }
    }
    graph.mCalcUnits = room.first(count);
}

void layOutUnits(Graph& graph, Carver& block) {
    const GraphDef& def = graph.def();
    const std::span<const UnitSpec> specs = def.mUnitSpecs;
    graph.mUnits = block.take<Unit*>(specs.size());
    const std::span<Unit*> calcUnits = block.take<Unit*>(specs.size());
    // The wires and the units' wire pointers, which only the making of the synth and a few units read, lie after the
    // units, away from what the calc functions read.
    Carver wirePointers(reinterpret_cast<uint8_t*>(&graph) + def.mAllocSize - roomForWires(def));
    graph.mWire = wirePointers.take<Wire>(def.mNumWires);
    std::ranges::copy(def.mConstantWires, graph.mWire.begin());
    // Folded products lie after the other units, out of their way in the caches. Moving the copiers of controls there
    // too measured faster for the sines, by less, and a tenth slower for 256 voices of `PlayBuf` through `Pan2`.
    for (const bool idle : {false, true})
        for (size_t i = 0; i < specs.size(); ++i)
            if (specs[i].mFolded == idle)
                graph.mUnits[i] = Unit_New(graph, specs[i], block, wirePointers);
    for (Unit* unit : graph.mUnits)
        for (uint32_t input = 0; input < unit->mNumInputs; ++input)
            unit->mInBuf[input] = unit->mInput[input]->mBuffer;
    arrangeCalcUnits(graph, calcUnits, true);
    block = wirePointers;
}

void Graph_Ctor(Graph& graph, OscArgReader& arguments, ControlArguments form) {
    World& world = *graph.mWorld;
    graph.mCalcFunc = Graph_FirstCalc;
    graph.mRGen = world.mRGens;
    graph.mSampleOffset = world.mSampleOffset;
    graph.mSubsampleOffset = world.mSubsampleOffset;

    Carver block(&graph + 1);
    layOutControls(graph, block);
    Graph_ApplyArguments(graph, arguments, form);
    layOutTiming(graph, block);
    layOutLocals(graph, block);
    layOutUnits(graph, block);
    assert(block.position() == reinterpret_cast<uint8_t*>(&graph) + graph.mDef->mAllocSize);

    GraphDef_Retain(graph.def());
    world.mNumUnits += graph.mUnits.size();
    ++world.mNumGraphs;
}

void Graph_Dtor(Graph& graph) {
    World& world = *graph.mWorld;
    if (graph.mStarted) {
        for (Unit* unit : graph.mUnits)
            if (const UnitFunc dtor = unit->mUnitDef->mDtor)
                dtor(*unit);
    }
    for (uint32_t i = 0; i < graph.mLocalBufs.size(); ++i)
        if (graph.mLocalBufs[i].data)
            World_Print(world, "ERROR: Graph_Dtor: LocalSndBuf %u not released!\n", i);
    World_Free(world, graph.mLocalAudioBuses.mSamples);
    while (QueuedUnitCommand* queued = graph.mQueuedUnitCommands) {
        graph.mQueuedUnitCommands = queued->mNext;
        World_Free(world, queued);
    }

    world.mNumUnits -= graph.mUnits.size();
    --world.mNumGraphs;
    GraphDef& def = graph.def();
    Node_Dtor(graph);
    GraphDef_Release(world, def);
}

/// Runs every unit's constructor. False when all of them finished at once.
bool constructUnits(Graph& graph) {
    graph.mStarted = true;
    for (Unit* unit : graph.mUnits)
        unit->mUnitDef->mCtor(*unit);
    return graph.mUnits.empty() || !std::ranges::all_of(graph.mUnits, &Unit::mDone);
}

/// Performs the queued commands of a synth that a command may free meanwhile. False when it has left the tree.
bool runQueuedCommandsKeeping(Graph& graph) {
    if (!graph.mQueuedUnitCommands)
        return true;
    Graph_Retain(graph);
    Graph_RunQueuedUnitCommands(graph);
    const bool live = Graph_IsLive(graph);
    Graph_Release(graph);
    return live;
}

} // namespace

size_t Graph_AllocSize(const GraphDef& def) {
    size_t size = sizeof(Graph) + roomFor<Control>(def.mInitialControlValues.size()) +
                  roomFor<Rate>(def.mResampled ? 2 : 0) + roomFor<SndBuf>(def.mNumLocalBufs) +
                  roomFor<float>(def.mNumLocalControlBuses) +
                  roomFor<uint64_t>(def.mNumLocalControlBuses + def.mNumLocalAudioBuses) +
                  roomFor<Unit*>(2 * def.mUnitSpecs.size()) + roomForWires(def);
    for (const UnitSpec& spec : def.mUnitSpecs)
        size += roomForUnit(spec);
    return size;
}

size_t Graph_RunSize(const GraphDef& def) {
    size_t size = Graph_AllocSize(def) - roomForWires(def);
    for (const UnitSpec& spec : def.mUnitSpecs)
        size -= spec.mFolded ? roomForUnit(spec) : 0;
    return size;
}

Error Graph_New(World& world, GraphDef& def, int32_t id, OscArgReader& arguments, ControlArguments form,
                Graph*& graph) {
    Node* node = nullptr;
    if (const Error error = Node_New(world, def, id, node); error != Error::none) {
        World_Print(world, "[Graph_New] ERROR: Node_New failed with error code %d", static_cast<int>(error));
        return error;
    }
    const Node head = *node;
    graph = new (node) Graph;
    static_cast<Node&>(*graph) = head;
    Graph_Ctor(*graph, arguments, form);
    return Error::none;
}

bool Graph_AwaitsConstruction(const Node& node) {
    return node.mCalcFunc == Graph_FirstCalc || node.mCalcFunc == Graph_FirstCalcPaused;
}

bool Graph_Start(Graph& graph) {
    if (!Graph_AwaitsConstruction(graph))
        return true;
    const bool running = constructUnits(graph);
    // Whatever a constructor did to its own synth is dropped: an envelope that waits for its gate is not finished.
    graph.mCalcFunc = Graph_Calc;
    if (!running) {
        Node_End(graph);
        return false;
    }
    return runQueuedCommandsKeeping(graph);
}

void Graph_FirstCalc(Node& node) {
    auto& graph = static_cast<Graph&>(node);
    if (Graph_Start(graph) && graph.mCalcFunc == Graph_Calc)
        Graph_Calc(graph);
}

void Graph_FirstCalcPaused(Node& node) {
    auto& graph = static_cast<Graph&>(node);
    constructUnits(graph);
    graph.mCalcFunc = Node_PausedCalc;
    runQueuedCommandsKeeping(graph);
}

void Graph_QueueUnitCommand(Graph& graph, Bytes arguments, const ReplyTarget* sender) {
    World& world = *graph.mWorld;
    void* memory =
        arguments.size() <= INT32_MAX ? World_Alloc(world, sizeof(QueuedUnitCommand) + arguments.size()) : nullptr;
    if (!memory)
        return World_Print(world, "ERROR: could not queue unit command: RT alloc failed.\n");
    auto* queued = new (memory)
        QueuedUnitCommand{nullptr, sender ? *sender : ReplyTarget{}, static_cast<int32_t>(arguments.size())};
    std::copy(arguments.data(), arguments.data() + arguments.size(), queued->bytes());
    QueuedUnitCommand** end = &graph.mQueuedUnitCommands;
    while (*end)
        end = &(*end)->mNext;
    *end = queued;
}

void Graph_RunQueuedUnitCommands(Graph& graph) {
    World& world = *graph.mWorld;
    QueuedUnitCommand* queued = std::exchange(graph.mQueuedUnitCommands, nullptr);
    while (queued) {
        // Both the unit and its command were found before the command was queued.
        OscArgReader arguments(Bytes(queued->bytes(), static_cast<size_t>(queued->mSize)));
        arguments.skip();
        Unit& unit = *graph.mUnits[static_cast<uint32_t>(arguments.getInt())];
        const UnitCmd& command = *UnitDef_FindCommand(*unit.mUnitDef, arguments.getStringChecked().value_or(""));
        UnitCmd_Call(command, unit, arguments, queued->mSender);
        World_Free(world, std::exchange(queued, queued->mNext));
    }
}

void Graph_SetFolded(Graph& graph, bool folded) {
    // Before its units are laid out, the controls of a new synth are set and mapped by its arguments.
    const GraphDef& def = graph.def();
    if (def.mNumFolded != 0 && graph.mUnits.size() == def.mUnitSpecs.size() && !def.mUnitSpecs.empty())
        arrangeCalcUnits(graph, {graph.mCalcUnits.data(), graph.mUnits.size()}, folded);
}

void Graph_Calc(Node& node) {
    auto& graph = static_cast<Graph&>(node);
    for (graph.mSubBlock = 0; graph.mSubBlock < graph.mNumSubBlocks; ++graph.mSubBlock)
        for (Unit* unit : graph.mCalcUnits)
            unit->mCalcFunc(*unit, unit->mBlockLength);
}

void Graph_Delete(Graph& graph) {
    if (graph.mRefCount > 1) {
        Node_Remove(graph);
        World_RemoveNode(*graph.mWorld, graph);
    }
    Graph_Release(graph);
}

void Graph_Release(Graph& graph) {
    if (--graph.mRefCount == 0)
        Graph_Dtor(graph);
}

} // namespace zelkor::engine
