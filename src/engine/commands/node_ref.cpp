/*
 * Resolves a reference by looking up its id and then following the path one link at a time, with
 * the group and synth readers narrowing the result by kind.
 */
#include "engine/commands/node_ref.h"

#include "engine/hidden_world.h"
#include "engine/node_functions.h"

namespace zelkor::engine {
namespace {

Node* step(Node& node, char letter) {
    const Group* group = asGroup(&node);
    switch (letter) {
    case 'h': return group ? group->mHead : nullptr;
    case 't': return group ? group->mTail : nullptr;
    case 'n': return node.mNext;
    case 'p': return node.mPrev;
    case 'u': return node.mParent;
    // An unknown letter stays on the same node.
    default: return &node;
    }
}

} // namespace

Node* Cmd_ReadNodeRef(Request& request) {
    // The path precedes the id: "hn" and 1 give the second child of group 1.
    const std::string_view path = request.args.nextTag() == 's' ? *request.args.getString() : "";
    const int32_t id = request.args.getInt();
    // Noted before the lookup, so that a failed one can be named too.
    request.world.mHidden->mLastLookupID = id;

    Node* node = World_GetNode(request.world, id);
    for (size_t i = 0; node && i < path.size(); ++i)
        node = step(*node, path[i]);
    return node;
}

Group* Cmd_ReadGroupRef(Request& request) { return asGroup(Cmd_ReadNodeRef(request)); }
Graph* Cmd_ReadSynthRef(Request& request) { return asSynth(Cmd_ReadNodeRef(request)); }

} // namespace zelkor::engine
