// Synths of one definition run side by side: each unit for up to `kMaxLanes` sibling synths in turn, then the next
// unit, rather than all the units of one synth and then of the next. Where every lane's unit has a calc function for
// which its kind has a `LaneKernel`, one call computes the unit in all the lanes at once; any other unit is called lane
// by lane, in the synths' order. Engine thread only.
//
// Nothing that a synth does in a block may be seen by another synth of the same run within that block, so that the
// order changes no sample, no reply and no node's fate. What a definition needs for that is judged once, when it is
// read (`GraphDef_JudgeSideBySide`); what a synth needs, before each block (`Graph_CalcSideBySide`). The rules, and
// why they suffice, are in docs/architecture.md.
#pragma once

#include "engine/graph.h"
#include "engine/graph_def.h"

#include <cstddef>

namespace zelkor::engine {

/// Floats between the starts of two lanes' sets of wire buffers from lane 1 on: a set, and a few cache lines more, so
/// that the same buffer of two lanes does not fall in the same sets of the processor's caches.
inline size_t WireLaneStride(uint32_t wires, int32_t blockSize) {
    return size_t{wires} * static_cast<size_t>(blockSize) + 80;
}

/// How many done-action sources the definition's units could have: the room `GraphDef_JudgeSideBySide` needs.
size_t GraphDef_CountDoneActionInputs(const GraphDef& def);

/// Sets `mSideBySide` of a definition that has been read and whose wires are coloured, and fills and trims
/// `mDoneActionSources`, which the caller has made `GraphDef_CountDoneActionInputs` long.
void GraphDef_JudgeSideBySide(GraphDef& def);

/// Whether a done action, as a unit reads it from its input, leaves every other synth of a run, and what the clients
/// are told, as it would have been synth after synth. `speaksAlone`: no other unit of the synth logs or carries out a
/// done action (`GraphDef::mSpeaksAlone`).
bool DoneAction_KeepsNeighbours(float action, bool speaksAlone);

/// Runs a synth in `Graph_Calc` whose definition has `mSideBySide`, with those of its next siblings that may join it,
/// and returns the node after the last synth it ran.
Node* Graph_CalcSideBySide(Graph& first);

} // namespace zelkor::engine
