// The commands that change the order of the node tree.
#include "engine/commands/handlers.h"
#include "engine/commands/placement.h"
#include "engine/hidden_world.h"
#include "engine/node_functions.h"

namespace zelkor::engine {
namespace {

/// False, with nothing moved, when the node cannot go there.
bool tryMove(Node& node, const Placement& placement) {
    if (!placement.admits(node))
        return false;
    Node_Remove(node);
    placement.link(node);
    Node_Notify(node, NodeEvent::moved);
    return true;
}

Error moveIntoGroups(Request& request, AddAction end) {
    while (request.args.hasMore()) {
        Group* group = Cmd_ReadGroupRef(request);
        if (!group)
            return Error::groupNotFound;
        Node* node = Cmd_ReadNodeRef(request);
        if (!node)
            return Error::nodeNotFound;
        if (!tryMove(*node, {end, group}))
            return Error::failed;
    }
    return Error::none;
}

/// Each move is made one pair late, so that a node named by several pairs in a row moves once, to the last place.
Error moveBesideNodes(Request& request, AddAction side) {
    Node* pendingNode = nullptr;
    Placement pendingPlace;
    while (request.args.hasMore()) {
        Node* node = Cmd_ReadNodeRef(request);
        const Placement place{side, Cmd_ReadNodeRef(request)};
        if (!node || !place.target || !place.admits(*node))
            continue;
        if (pendingNode && pendingNode != node)
            tryMove(*pendingNode, pendingPlace);
        pendingNode = node;
        pendingPlace = place;
    }
    if (pendingNode)
        tryMove(*pendingNode, pendingPlace);
    return Error::none;
}

/// The next node of a list that exists; null at the list's end.
Node* readNextNode(Request& request) {
    Node* node = nullptr;
    while (!node && request.args.hasMore())
        node = Cmd_ReadNodeRef(request);
    return node;
}

/// The first node of "/n_order" goes to the head or tail of its own group without a notification.
bool tryMoveFirst(Node& node, const Placement& placement) {
    if (node.mParent != placement.target || placement.action > AddAction::tail)
        return tryMove(node, placement);
    Node_Remove(node);
    placement.link(node);
    NodeTreeMirror_Move(node.mWorld->mHidden->mMirror, Node_Place(node), node.mDef->mName);
    return true;
}

} // namespace

Error Cmd_g_head(Request& request) { return moveIntoGroups(request, AddAction::head); }
Error Cmd_g_tail(Request& request) { return moveIntoGroups(request, AddAction::tail); }
Error Cmd_n_before(Request& request) { return moveBesideNodes(request, AddAction::before); }
Error Cmd_n_after(Request& request) { return moveBesideNodes(request, AddAction::after); }

Error Cmd_n_order(Request& request) {
    Placement placement{static_cast<AddAction>(request.args.getInt())};
    if (placement.action == AddAction::replace)
        return Error::failed;
    if (const Error error = placement.readTarget(request, Error::targetNodeNotFound); error != Error::none)
        return error;

    Node* previous = readNextNode(request);
    if (!previous)
        return Error::nodeNotFound;
    if (!tryMoveFirst(*previous, placement))
        return Error::failed;
    while (Node* node = readNextNode(request))
        if (tryMove(*node, {AddAction::after, previous}))
            previous = node;
    return Error::none;
}

} // namespace zelkor::engine
