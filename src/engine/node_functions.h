// What the engine does with the node tree: makes, links, moves, ends and announces nodes. Engine thread only. Unit
// code reaches a few of these through the slots of "engine/unit_interface_table.h", and none by name.
#pragma once

#include "engine/errors.h"
#include "engine/node.h"

#include <cstdint>
#include <span>
#include <string_view>

namespace zelkor::engine {

NodePlace Node_Place(const Node& node);

/// The node after `node` among those below `top`, a group coming before its children; null after the last. A client
/// decides how deep the tree is, so whatever visits it walks with this and does not recurse.
Node* Node_NextBelow(const Node& node, const Node& top);

/// Takes `def.mAllocSize` bytes from the real-time pool, makes a `Node` at their start and enters it in the node table.
/// An id of -1 asks for an automatic one. The caller makes its own record in the node's place, keeping the head.
Error Node_New(World& world, NodeDef& def, int32_t id, Node*& node);
Error Group_New(World& world, int32_t id, Group*& group);

/// -1 names the node that was made last. Null when there is none, or for `World_GetGraph` when it is a group.
Node* World_GetNode(World& world, int32_t id);
Graph* World_GetGraph(World& world, int32_t id);
bool World_RemoveNode(World& world, Node& node);

// Linking notifies nobody: the command that makes or moves a node calls `Node_Notify` afterwards.
void Group_AddHead(Group& group, Node& node);
void Group_AddTail(Group& group, Node& node);
void Node_AddBefore(Node& node, Node& target);
void Node_AddAfter(Node& node, Node& target);
/// Puts `node` in the place of `target`, which is deleted.
void Node_Replace(Node& node, Node& target);
void Node_Remove(Node& node);

/// Deletes a node at once; the root group stays. As a calc function it is the state "ending".
void Node_Delete(Node& node);
/// The last step of every deletion: announces the end, unlinks the node and gives its memory back.
void Node_Dtor(Node& node);
void Group_FreeAll(Group& group);
void Group_DeepFree(Group& group);
/// Gives a node a fresh automatic id.
Error Node_RemoveID(Node& node);

/// Where a walk through the children of `top` stands while a node takes its turn. What a node runs in its turn (a unit
/// command that waited for its synth's first calc, and the completion message that such a command performs) may
/// unlink and free any node, the group that the walk is in included; `Node_Remove` moves every walk in progress past a
/// node that leaves the tree, so that no walk goes on from a node that may have been freed. Engine thread only; a walk
/// lives on the stack of the one that walks, and walks nest.
class NodeWalk {
public:
    explicit NodeWalk(Group& top);
    ~NodeWalk();
    NodeWalk(const NodeWalk&) = delete;
    NodeWalk& operator=(const NodeWalk&) = delete;

    /// False once `top` itself has left the tree: the walk is over, and `top` may have been freed.
    bool topInTree() const { return mTopInTree; }
    /// Called by `Node_Remove` for every walk in progress, while `leaving` is still linked.
    void passOver(const Node& leaving);
    NodeWalk* outer() const { return mOuter; }

    Group* group; ///< Whose children the walk is going through: `top`, or a group below it that the walk went into.
    Node* next;   ///< The child of `group` to run next; null past the last.

private:
    Group& mTop;
    NodeWalk** mWalks; ///< The World's list, which outlives `top`.
    NodeWalk* mOuter;
    bool mTopInTree = true;
};

/// Asks for the start of a node's memory, where a synth has its first units, while the one before it runs.
inline void Node_Prefetch(const Node* node) {
    constexpr uintptr_t kCacheLine = 64, kLines = 12;
#pragma GCC unroll 12
    for (uintptr_t line = 0; line < kLines; ++line)
        __builtin_prefetch(reinterpret_cast<const void*>(reinterpret_cast<uintptr_t>(node) + line * kCacheLine));
}

/// Runs the children of a running group in order, and those of every running group among them in turn.
void Group_Calc(Node& group);
void Node_PausedCalc(Node& node);
void Node_SetRun(Node& node, bool run);
/// Has the node delete itself when its group next reaches it.
void Node_End(Node& node);
/// What a unit that has finished does to its synth and to the synth's neighbours.
void Unit_DoneAction(int32_t action, Unit& unit);

// These queue a message that goes to the clients after the block; a full queue drops it and counts that.
void Node_Notify(Node& node, NodeEvent event);
/// `commandIndex`: 0 "/s_new", 1 "/s_newargs", 2 "/g_new", 3 "/p_new".
void Node_NotifyRefused(World& world, int32_t id, int32_t commandIndex, Error error);
void Node_SendTrigger(Node& node, int32_t triggerID, float value);
void Node_SendReply(Node& node, int32_t replyID, std::string_view name, std::span<const float> values);

} // namespace zelkor::engine
