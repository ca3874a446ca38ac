// Running, pausing and ending, which are all changes of a node's calc function.
#include "engine/graph.h"
#include "engine/graph_functions.h"
#include "engine/node.h"
#include "engine/node_functions.h"
#include "engine/side_by_side.h"

namespace zelkor::engine {
namespace {

enum class DoneAction : int32_t {
    pauseSelf = 1,
    endSelf,
    endWithPrevious,
    endWithNext,
    endAndEmptyPrevious,
    endAndEmptyNext,
    endToHead,
    endToTail,
    endAndPausePrevious,
    endAndPauseNext,
    endAndDeepFreePrevious,
    endAndDeepFreeNext,
    endAllInGroup,
    endGroup,
    endAndResumeNext,
};

void end(Node* node) {
    if (node)
        Node_End(*node);
}

void setRun(Node* node, bool run) {
    if (node)
        Node_SetRun(*node, run);
}

void endFrom(Node* node, Node* Node::*direction) {
    for (; node; node = node->*direction)
        Node_End(*node);
}

/// A group stays, and has `clear` done to it at once.
void endOrClear(Node* node, void (*clear)(Group&)) {
    if (node && node->mIsGroup)
        clear(static_cast<Group&>(*node));
    else
        end(node);
}

} // namespace

void Group_Calc(Node& top) {
    // Running groups are entered here and not called, so the stack does not grow with the depth of the tree.
    NodeWalk walk(static_cast<Group&>(top));
    for (;;) {
        Node* const node = walk.next;
        if (!node) {
            if (walk.group == &top)
                return;
            walk.next = walk.group->mNext;
            walk.group = walk.group->mParent;
        } else if (node->mCalcFunc == Group_Calc) {
            walk.group = static_cast<Group*>(node);
            walk.next = walk.group->mHead;
        } else if (node->mSideBySide && node->mCalcFunc == Graph_Calc) {
            // No synth of a run deletes a node at once; see "engine/side_by_side.h".
            walk.next = Graph_CalcSideBySide(static_cast<Graph&>(*node));
            Node_Prefetch(walk.next);
        } else {
            walk.next = node->mNext; // Taken first, as the call may delete the node.
            Node_Prefetch(walk.next);
            node->mCalcFunc(*node);
        }
    }
}

void Node_PausedCalc(Node&) {}

void Node_SetRun(Node& node, bool run) {
    // A synth paused before its first block counts as paused: it is constructed then, and stays so.
    const bool paused = node.mCalcFunc == Node_PausedCalc || node.mCalcFunc == Graph_FirstCalcPaused;
    if (run != paused || node.mCalcFunc == Node_Delete || (run && node.mCalcFunc == Graph_FirstCalcPaused))
        return;
    if (!run)
        node.mCalcFunc = node.mCalcFunc == Graph_FirstCalc ? Graph_FirstCalcPaused : Node_PausedCalc;
    else
        node.mCalcFunc = node.mIsGroup ? Group_Calc : Graph_Calc;
    Node_Notify(node, run ? NodeEvent::on : NodeEvent::off);
}

void Node_End(Node& node) {
    if (node.mID != 0)
        node.mCalcFunc = Node_Delete;
}

void Unit_DoneAction(int32_t action, Unit& unit) {
    Node& self = *unit.mParent;
    switch (static_cast<DoneAction>(action)) {
    case DoneAction::pauseSelf: return Node_SetRun(self, false);
    case DoneAction::endSelf: break;
    case DoneAction::endWithPrevious: end(self.mPrev); break;
    case DoneAction::endWithNext: end(self.mNext); break;
    case DoneAction::endAndEmptyPrevious: endOrClear(self.mPrev, Group_FreeAll); break;
    case DoneAction::endAndEmptyNext: endOrClear(self.mNext, Group_FreeAll); break;
    case DoneAction::endToHead: endFrom(self.mPrev, &Node::mPrev); break;
    case DoneAction::endToTail: endFrom(self.mNext, &Node::mNext); break;
    case DoneAction::endAndPausePrevious: setRun(self.mPrev, false); break;
    case DoneAction::endAndPauseNext: setRun(self.mNext, false); break;
    case DoneAction::endAndDeepFreePrevious: endOrClear(self.mPrev, Group_DeepFree); break;
    case DoneAction::endAndDeepFreeNext: endOrClear(self.mNext, Group_DeepFree); break;
    case DoneAction::endAllInGroup: endFrom(self.mParent ? self.mParent->mHead : nullptr, &Node::mNext); break;
    case DoneAction::endGroup:
        if (self.mParent && self.mParent->mID != 0)
            return Node_End(*self.mParent);
        break;
    case DoneAction::endAndResumeNext: setRun(self.mNext, true); break;
    default: return;
    }
    Node_End(self);
}

} // namespace zelkor::engine
