/*
 * Makes the nodes of the tree, links and unlinks them, and deletes them. Node_New takes a block
 * from the pool and enters it in the World's node table; the caller then links it into a group.
 * Deleting a group empties it first and ends in Node_Dtor, which announces the end, unlinks the
 * node, takes it out of the table and frees it, in that order. The root group, whose id is 0, is
 * neither linked nor deleted here.
 */
#include "engine/node.h"

#include "engine/graph.h"
#include "engine/graph_functions.h"
#include "engine/hidden_world.h"
#include "engine/node_functions.h"
#include "engine/world_functions.h"

namespace zelkor::engine {
namespace {

constexpr int32_t kAutomaticID = -1;

/// Negative multiples of 8, downwards and round again. Going round passes over those that are still in use.
int32_t nextAutomaticID(HiddenWorld& hidden) {
    // From the initial -8 the first id is -16. Below -2147483648 the unsigned subtraction gives
    // 0x7ffffff8, and setting the top bit makes that -8 again.
    do
        hidden.mLastAutomaticID = static_cast<int32_t>((static_cast<uint32_t>(hidden.mLastAutomaticID) - 8) | 1u << 31);
    while (hidden.mNodes.find(hidden.mLastAutomaticID));
    return hidden.mLastAutomaticID;
}

int32_t idOf(const Node* node) { return node ? node->mID : kNoNode; }
Node* headOf(const Node& node) { return node.mIsGroup ? static_cast<const Group&>(node).mHead : nullptr; }

void linkBetween(Node& node, Group* parent, Node* prev, Node* next) {
    // The node must be unlinked beforehand, since its old neighbours are not touched here. Without
    // a parent, as when Node_AddAfter gets a target outside the tree, the node stays as it was.
    if (node.mID == 0 || !parent)
        return;
    node.mParent = parent;
    node.mPrev = prev;
    node.mNext = next;
    (prev ? prev->mNext : parent->mHead) = &node;
    (next ? next->mPrev : parent->mTail) = &node;
}

void Group_Dtor(Group& group) {
    Group_FreeAll(group);
    --group.mWorld->mNumGroups;
    Node_Dtor(group);
}

} // namespace

NodePlace Node_Place(const Node& node) {
    const Node* const tail = node.mIsGroup ? static_cast<const Group&>(node).mTail : nullptr;
    return {node.mID,      idOf(node.mParent), idOf(node.mPrev), idOf(node.mNext),
            node.mIsGroup, idOf(headOf(node)), idOf(tail)};
}

Node* Node_NextBelow(const Node& node, const Node& top) {
    if (Node* head = headOf(node))
        return head;
    // Climbs to the nearest ancestor with a sibling after it, and stops at top before looking at
    // top's own sibling. If top holds group A, with the one child a, and then synth b, the walk
    // goes A, a, b, null.
    for (const Node* finished = &node; finished != &top; finished = finished->mParent)
        if (finished->mNext)
            return finished->mNext;
    return nullptr;
}

Error Node_New(World& world, NodeDef& def, int32_t id, Node*& node) {
    HiddenWorld& hidden = *world.mHidden;
    if (id == kAutomaticID) {
        id = nextAutomaticID(hidden);
    } else if (id < 0) {
        World_Print(world, "[Node_New] ERROR: Reserved node ID: %d", id);
        return Error::reservedNodeID;
    } else if (hidden.mNodes.find(id)) {
        World_Print(world, "[Node_New] ERROR: Duplicate node ID: %d", id);
        return Error::duplicateNodeID;
    }

    void* const block = World_Alloc(world, def.mAllocSize);
    if (!block) {
        World_Print(world, "[Node_New] FATAL: World_Alloc returned NULL - OUT OF MEMORY!");
        return Error::outOfRealTimeMemory;
    }
    Node* const made = new (block) Node{.mWorld = &world, .mDef = &def, .mID = id, .mSideBySide = def.mSideBySide};
    // The id was found free above, so a refusal means a full table. The caller's pointer and
    // mLastCreatedID are still untouched then.
    if (!hidden.mNodes.add(*made)) {
        World_Print(world, "[Node_New] ERROR: World_AddNode failed - too many nodes");
        World_Free(world, block);
        return Error::tooManyNodes;
    }
    hidden.mLastCreatedID = id;
    node = made;
    return Error::none;
}

Error Group_New(World& world, int32_t id, Group*& group) {
    Node* node = nullptr;
    if (const Error error = Node_New(world, world.mHidden->mGroupDef, id, node); error != Error::none)
        return error;
    // The head is copied out because the Group is built over the same memory. The address stays
    // the same, so the table's entry remains good.
    const Node head = *node;
    group = new (node) Group{head};
    group->mCalcFunc = Group_Calc;
    group->mIsGroup = true;
    ++world.mNumGroups;
    return Error::none;
}

Node* World_GetNode(World& world, int32_t id) {
    return world.mHidden->mNodes.find(id == kAutomaticID ? world.mHidden->mLastCreatedID : id);
}

Graph* World_GetGraph(World& world, int32_t id) {
    Node* const node = World_GetNode(world, id);
    return node && !node->mIsGroup ? static_cast<Graph*>(node) : nullptr;
}

bool World_RemoveNode(World& world, Node& node) { return world.mHidden->mNodes.remove(node); }

void Group_AddHead(Group& group, Node& node) { linkBetween(node, &group, nullptr, group.mHead); }
void Group_AddTail(Group& group, Node& node) { linkBetween(node, &group, group.mTail, nullptr); }
void Node_AddBefore(Node& node, Node& target) { linkBetween(node, target.mParent, target.mPrev, &target); }
void Node_AddAfter(Node& node, Node& target) { linkBetween(node, target.mParent, &target, target.mNext); }

void Node_Replace(Node& node, Node& target) {
    if (node.mID == 0 || !target.mParent)
        return;
    // Linked while the target still knows its place: A, target, B becomes A, target, node, B and
    // then A, node, B. A walk about to run the target is moved on to the node.
    Node_AddAfter(node, target);
    Node_Remove(target);
    Node_Delete(target);
}

NodeWalk::NodeWalk(Group& top)
    : group(&top),
      next(top.mHead),
      mTop(top),
      mWalks(&top.mWorld->mHidden->mWalks),
      mOuter(std::exchange(*mWalks, this)) {}

NodeWalk::~NodeWalk() { *mWalks = mOuter; }

void NodeWalk::passOver(const Node& leaving) {
    // The walk leaves a group that leaves the tree, or that has an ancestor leave it, and goes on after it.
    for (const Group* around = group;; around = around->mParent) {
        if (around == &leaving) {
            if (&leaving == &mTop) {
                mTopInTree = false;
                group = &mTop;
                next = nullptr;
            } else {
                group = leaving.mParent;
                next = leaving.mNext;
            }
            return;
        }
        // mTop is compared before mParent is read, because a top that has left the tree may have
        // been freed.
        if (around == &mTop || !around->mParent)
            break;
    }
    if (next == &leaving)
        next = leaving.mNext;
}

void Node_Remove(Node& node) {
    if (node.mParent) {
        // passOver reads the node's mParent and mNext, so it has to run before they are cleared
        // below.
        for (NodeWalk* walk = node.mWorld->mHidden->mWalks; walk; walk = walk->outer())
            walk->passOver(node);
    }
    if (Group* parent = std::exchange(node.mParent, nullptr)) {
        (node.mPrev ? node.mPrev->mNext : parent->mHead) = node.mNext;
        (node.mNext ? node.mNext->mPrev : parent->mTail) = node.mPrev;
        node.mPrev = node.mNext = nullptr;
    }
}

void Node_Delete(Node& node) {
    if (node.mID == 0)
        return;
    if (node.mIsGroup)
        Group_Dtor(static_cast<Group&>(node));
    else
        Graph_Delete(static_cast<Graph&>(node));
}

void Node_Dtor(Node& node) {
    World& world = *node.mWorld;
    Node_Notify(node, NodeEvent::ended);
    Node_Remove(node);
    World_RemoveNode(world, node);
    World_Free(world, &node);
}

void Group_FreeAll(Group& group) {
    // Children go before their groups, so each deletion is of a node with nothing below it.
    for (Node* node = group.mHead; node;) {
        // For A with children a1 and a2, followed by b, the order is a1, a2, A, b: the loop
        // returns to the parent, which goes itself once it has no head. Node_Delete thus finds
        // each group empty, and its call back into this function does not nest further.
        while (Node* head = headOf(*node))
            node = head;
        Group* const parent = node->mParent;
        Node_Remove(*node);
        Node_Delete(*node);
        node = parent == &group ? group.mHead : parent;
    }
}

void Group_DeepFree(Group& group) {
    for (Node* next = group.mHead; next;) {
        Node& node = *next;
        // Found first, as it is read from the links of a node that may be deleted below. Groups
        // stay, those nested in others included.
        next = Node_NextBelow(node, group);
        if (!node.mIsGroup) {
            Node_Remove(node);
            Node_Delete(node);
        }
    }
}

Error Node_RemoveID(Node& node) {
    if (node.mID == 0)
        return Error::none;
    HiddenWorld& hidden = *node.mWorld->mHidden;
    // The table hashes mID, so the node leaves it under the old id and comes back under the new
    // one, into the room that it has just made.
    if (!hidden.mNodes.remove(node))
        return Error::failed;
    Node_Notify(node, NodeEvent::ended);
    node.mID = nextAutomaticID(hidden);
    hidden.mNodes.add(node);
    // Clients hear nothing of an automatic id, but the mirror does.
    Node_Notify(node, NodeEvent::started);
    return Error::none;
}

} // namespace zelkor::engine
