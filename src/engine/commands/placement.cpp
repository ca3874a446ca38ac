/*
 * Maps an add action and its target to a group, a validity check and the matching link call;
 * readTarget has to succeed before the others are used.
 */
#include "engine/commands/placement.h"

#include "engine/node_functions.h"

namespace zelkor::engine {

Error Placement::readTarget(Request& request, Error missingNode) {
    switch (action) {
    case AddAction::head:
    case AddAction::tail: target = Cmd_ReadGroupRef(request); return target ? Error::none : Error::groupNotFound;
    case AddAction::before:
    case AddAction::after:
    case AddAction::replace: target = Cmd_ReadNodeRef(request); return target ? Error::none : missingNode;
    }
    // Reached by action numbers outside the enum, which clients can send.
    return Error::failed;
}

// Needs a target for before, after and replace.
Group* Placement::group() const { return action <= AddAction::tail ? asGroup(target) : target->mParent; }

bool Placement::admits(const Node& node) const {
    // Climbs from the target to the root: moving group 2 to the head of group 3 inside it meets 2
    // and is refused.
    for (const Node* enclosing = target; enclosing; enclosing = enclosing->mParent)
        if (enclosing == &node)
            return false;
    return group() != nullptr;
}

void Placement::link(Node& node) const {
    switch (action) {
    case AddAction::head: return Group_AddHead(*group(), node);
    case AddAction::tail: return Group_AddTail(*group(), node);
    case AddAction::before: return Node_AddBefore(node, *target);
    case AddAction::after: return Node_AddAfter(node, *target);
    case AddAction::replace: return Node_Replace(node, *target);
    }
}

} // namespace zelkor::engine
