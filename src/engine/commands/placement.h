// A place in the node tree, where a new node goes or an old one moves to.
#pragma once

#include "engine/commands/node_ref.h"

namespace zelkor::engine {

/// The numbers are the ones that clients send.
enum class AddAction : int32_t { head = 0, tail = 1, before = 2, after = 3, replace = 4 };

struct Placement {
    AddAction action = AddAction::head;
    Node* target = nullptr; ///< A group, for `head` and `tail`.

    /// Reads the target that `action` calls for. `missingNode` is the error when a target that need not be a group is
    /// not found.
    Error readTarget(Request& request, Error missingNode);

    /// The group that a node put here belongs to. Null beside the root group, where there is no place.
    Group* group() const;

    /// Whether a node of the tree can come here: not into itself, beside itself, or to anywhere below itself.
    bool admits(const Node& node) const;

    /// Links a node that is in no group. Notifies nobody, but for the end of a node that it replaces.
    void link(Node& node) const;
};

} // namespace zelkor::engine
