// A flat copy of the node tree in shared memory, for other processes to read: a header, then as many entries as fit.
//
// Only the engine thread writes. `changeCount` is odd while an update is being written and grows by 2 with each
// update. A reader follows `headID` and `nextID` from node 0, and starts again when `changeCount` was odd or has moved
// meanwhile. Every update costs the same whatever the size of the tree.
#pragma once

#include "engine/hash_table.h"
#include "engine/node.h"

namespace zelkor::engine {

struct MirrorHeader {
    uint32_t changeCount;
    uint32_t nodeCount;
    uint32_t droppedCount; ///< Live nodes that found no free entry.
    uint32_t notOurs;
};

struct MirrorEntry {
    int32_t nodeID = kNoNode; ///< `kNoNode` marks a free entry.
    int32_t parentID = 0;
    int32_t isGroup = 0;
    int32_t prevID = 0;
    int32_t nextID = 0;
    int32_t headID = 0;
    char defName[32] = {};
    uint8_t zero[40] = {};
};

static_assert(sizeof(MirrorHeader) == 16 && sizeof(MirrorEntry) == 96 && offsetof(MirrorEntry, defName) == 24);

/// Without a region, the updates do nothing.
struct NodeTreeMirror {
    MirrorHeader* mHeader = nullptr;
    OwnedHashTable<MirrorEntry, ByID<&MirrorEntry::nodeID>> mIndex;
    /// A stack of the free entries that grows downwards: its top is at `mIndex.count()`.
    OwnedArray<MirrorEntry*> mFree;
};

/// Takes the region if it holds an entry. False when the host has no memory for the index.
bool NodeTreeMirror_Init(NodeTreeMirror& mirror, EngineHost& host, MutableBytes region);
void NodeTreeMirror_Add(NodeTreeMirror& mirror, const NodePlace& place, std::string_view defName);
void NodeTreeMirror_Remove(NodeTreeMirror& mirror, int32_t id);
/// A node that was dropped gets another chance of an entry.
void NodeTreeMirror_Move(NodeTreeMirror& mirror, const NodePlace& place, std::string_view defName);
/// Null for a node without an entry.
MirrorEntry* NodeTreeMirror_Find(const NodeTreeMirror& mirror, int32_t id);
/// Gives the index back to the host and leaves the mirror without a region; the region keeps the last tree.
void NodeTreeMirror_Free(NodeTreeMirror& mirror);

} // namespace zelkor::engine
