// What the engine does with a synth: makes it, constructs its units, runs it and takes it down. Engine thread only.
// Unit code reaches none of this by name; see "engine/unit_interface_table.h".
#pragma once

#include "engine/errors.h"
#include "engine/graph.h"
#include "engine/graph_def.h"

#include <cstdint>

namespace zelkor::engine {

class OscArgReader;
struct ReplyTarget;

inline GraphDef& Graph::def() const { return static_cast<GraphDef&>(*mDef); }

/// How the controls of a new synth are given.
enum class ControlArguments {
    pairs,       ///< A control, then a value or an array of values.
    countedRuns, ///< A control, a count, then that many values.
};

/// The bytes of one synth of a definition: its `mAllocSize`.
size_t Graph_AllocSize(const GraphDef& def);
/// The bytes from the start of such a synth that its block reads: all but the folded units and the wires, which lie
/// at its end.
size_t Graph_RunSize(const GraphDef& def);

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

/// Unfolded, a synth runs every unit as its definition lists them, with no product folded into its reader and every
/// control read from its copy; `/n_trace` shows a block of it so. A synth is made folded, and is folded again when a
/// control comes to be mapped or ceases to be, since a mapped control is read from its copy.
void Graph_SetFolded(Graph& graph, bool folded);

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
