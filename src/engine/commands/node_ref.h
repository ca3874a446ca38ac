// How a command names a node: by its id, or by a path and the id of the node at which the path starts. Each letter of a
// path is one step: to the (h)ead or the (t)ail of a group, to the (n)ext or the (p)revious node, or (u)p.
//
// Reading a reference notes its id in the World, for the text of a later error.
#pragma once

#include "engine/commands/request.h"
#include "engine/graph.h"

namespace zelkor::engine {

// Null when the reference leads nowhere, or to a node of the other kind.
Node* Cmd_ReadNodeRef(Request& request);
Group* Cmd_ReadGroupRef(Request& request);
Graph* Cmd_ReadSynthRef(Request& request);

inline Group* asGroup(Node* node) { return node && node->mIsGroup ? static_cast<Group*>(node) : nullptr; }
inline Graph* asSynth(Node* node) { return node && !node->mIsGroup ? static_cast<Graph*>(node) : nullptr; }

/// Applies `action` to each item of a list of references, up to the first that is missing.
template <class Item, class Action>
Error forEachRef(Request& request, Item* (*read)(Request&), Error missing, Action action) {
    while (request.args.hasMore()) {
        Item* item = read(request);
        if (!item)
            return missing;
        action(*item);
    }
    return Error::none;
}

Error forEachNodeRef(Request& request, auto action) {
    return forEachRef(request, Cmd_ReadNodeRef, Error::nodeNotFound, action);
}

Error forEachGroupRef(Request& request, auto action) {
    return forEachRef(request, Cmd_ReadGroupRef, Error::groupNotFound, action);
}

} // namespace zelkor::engine
