// The node tree: groups, and the head that every group and synth begins with. What the engine does with them is in
// "engine/node_functions.h".
#pragma once

#include <cstddef>
#include <cstdint>

namespace zelkor::engine {

struct Graph;
struct Group;
struct Node;
struct Unit;
struct World;

/// What a node is made from: a synth definition, or the World's one definition "group".
struct NodeDef {
    char mName[256] = {};
    uint32_t mHash = 0;
    size_t mAllocSize = 0; ///< The bytes of one node, with everything that it holds.
    /// The bytes from its start that a block's run of it reads; what lies beyond (a synth's folded units and its
    /// wires) only its making and its moves read.
    size_t mRunSize = 0;
    bool mSideBySide = false; ///< Its synths may run side by side; see "engine/side_by_side.h".
};

/// A node's state is the function that its group calls for it in each block: running, paused, traced or ending.
using NodeCalcFunc = void (*)(Node&);

struct Node {
    NodeCalcFunc mCalcFunc = nullptr;
    Node* mNext = nullptr;
    Node* mPrev = nullptr;
    Group* mParent = nullptr;
    World* mWorld = nullptr;
    NodeDef* mDef = nullptr;
    int32_t mID = 0;
    bool mIsGroup = false;
    bool mSideBySide = false; ///< Its definition's `mSideBySide`, where the walk over the tree finds it at once.
};

struct Group : Node {
    Node* mHead = nullptr;
    Node* mTail = nullptr;
};

inline constexpr int32_t kNoNode = -1;

/// Where a node stands in the tree, as clients are told it.
struct NodePlace {
    int32_t id = kNoNode;
    int32_t parent = kNoNode;
    int32_t prev = kNoNode;
    int32_t next = kNoNode;
    bool isGroup = false;
    int32_t head = kNoNode;
    int32_t tail = kNoNode;
};

enum class NodeEvent : int32_t { started = 0, ended = 1, on = 2, off = 3, moved = 4, queried = 5, refused = 100 };

} // namespace zelkor::engine
