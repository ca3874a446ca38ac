// A synth: a node that runs the units of a definition. The record, its controls and all its units are one block of the
// real-time pool.
#pragma once

#include "engine/graph_def.h"
#include "engine/node.h"
#include "engine/unit.h"

#include <cstdint>
#include <span>

namespace zelkor::engine {

class OscArgReader;
struct QueuedUnitCommand;
struct ReplyTarget;

enum class ControlMap : uint8_t { none = 0, controlBus = 1, audioBus = 2 };

struct Control {
    const float* mSource; ///< Where units read it: `mValue`, a control bus, or the block of an audio bus.
    float mValue;
    uint32_t mBus; ///< Its number, while the control is mapped.
    ControlMap mMap;
};

/// Buses that only the synth's own `LocalIn` and `LocalOut` reach.
struct LocalBuses {
    static constexpr uint64_t kNeverWritten = UINT64_MAX;

    float* mSamples = nullptr;   ///< One block of the synth's, or one value, for each bus.
    uint64_t* mStamps = nullptr; ///< The pass in which each was last written.
    uint32_t mCount = 0;
};

struct Graph : Node {
    std::span<Unit*> mCalcUnits; ///< The control- and audio-rate units, in order.
    uint32_t mNumSubBlocks = 1;  ///< Passes over the units in each World block.
    uint32_t mSubBlock = 0;      ///< The pass that is running.
    std::span<Control> mControls;
    RGen* mRGen = nullptr;

    uint32_t mUpsampleShift = 0; ///< It runs at 2 to this power times the World's sample rate.
    /// Bit 0: its block length is not the World's. Bit 1: it runs faster than the World. Units that meet the World's
    /// block pick other calc functions when either is set.
    uint32_t mResampleFlags = 0;
    bool mStarted = false; ///< Its units have been constructed.
    int32_t mRefCount = 1;
    std::span<Unit*> mUnits;
    const Rate* mAudioRate = nullptr;
    const Rate* mControlRate = nullptr;

    /// Where in its first block the command that made it fell.
    int32_t mSampleOffset = 0;
    float mSubsampleOffset = 0;

    std::span<SndBuf> mLocalBufs;
    LocalBuses mLocalAudioBuses;
    LocalBuses mLocalControlBuses;

    /// The `/u_cmd`s that came before its units were constructed, in order.
    QueuedUnitCommand* mQueuedUnitCommands = nullptr;

    GraphDef& def() const { return static_cast<GraphDef&>(*mDef); }
    bool isResampled() const { return mResampleFlags != 0; }
};

/// How the controls of a new synth are given.
enum class ControlArguments {
    pairs,       ///< A control, then a value or an array of values.
    countedRuns, ///< A control, a count, then that many values.
};

/// The bytes of one synth of a definition: its `mAllocSize`.
size_t Graph_AllocSize(const GraphDef& def);

/// Makes a synth with its controls set. The caller links it, announces it, and then calls `Graph_Start`.
Error Graph_New(World& world, GraphDef& def, int32_t id, OscArgReader& arguments, ControlArguments form, Graph*& graph);

/// Constructs the units of a synth that is still in one of its first calc functions, and runs the unit commands
/// queued until then. False when all of the units were done at once, so that the synth is ending.
bool Graph_Start(Graph& graph);

// A synth's calc functions. It is made in `Graph_FirstCalc`, which constructs its units in its first block and goes on
// as `Graph_Calc`; paused before that, it is in `Graph_FirstCalcPaused`, which constructs them and stays paused.
void Graph_FirstCalc(Node& graph);
void Graph_FirstCalcPaused(Node& graph);
void Graph_Calc(Node& graph);

/// Whether its units wait for their first calc to be constructed.
bool Graph_AwaitsConstruction(const Node& node);

/// Keeps a `/u_cmd`, given by its argument bytes, to be performed once the units are constructed. Without a sender its
/// replies go nowhere. Without memory it is dropped, and the log says so.
void Graph_QueueUnitCommand(Graph& graph, Bytes arguments, const ReplyTarget* sender);
/// Performs the queued unit commands in the order they came, and forgets them.
void Graph_RunQueuedUnitCommands(Graph& graph);

/// Takes a synth out of the tree. It is destroyed at once, unless somebody has retained it.
void Graph_Delete(Graph& graph);
inline void Graph_Retain(Graph& graph) { ++graph.mRefCount; }
void Graph_Release(Graph& graph);
/// In the tree, and not being torn down: while its units' destructors run, a synth still has its place.
inline bool Graph_IsLive(const Graph& graph) { return graph.mParent != nullptr && graph.mRefCount > 0; }

} // namespace zelkor::engine
