// The commands that show the node tree. A trace or a dump takes the place of a running node's calc function for one
// block, and prints while it does that block's work.
#include "engine/commands/handlers.h"
#include "engine/commands/node_ref.h"
#include "engine/graph_functions.h"
#include "engine/hidden_world.h"
#include "engine/node_functions.h"
#include "engine/world_functions.h"
#include "zuzarader/base/saturate.h"
#include "zuzarader/base/text.h"

#include <algorithm>
#include <cstdarg>

namespace zelkor::engine {
namespace {

/// Each printing group inside another is a call deeper. Below this many, nodes run as ever but print nothing.
constexpr int32_t kMaxPrintingGroups = 1024;

void Group_Trace(Node& group);
template <bool kWithControls>
void dumpTreeCalc(Node& group);
/// The calc functions of a group that prints its tree in this block, without and with every synth's controls.
constexpr NodeCalcFunc Group_DumpTreeCalc = dumpTreeCalc<false>;
constexpr NodeCalcFunc Group_DumpTreeWithControlsCalc = dumpTreeCalc<true>;

/// Changes a node's state only from the one given: a node that was paused or ended in the meantime stays so.
void swapCalcFunc(Node& node, NodeCalcFunc from, NodeCalcFunc to) {
    if (node.mCalcFunc == from)
        node.mCalcFunc = to;
}

/// Gathers the pieces of a line and prints it whole at its end: the log takes each print as a line of its own. A line
/// longer than a print can hold goes out in pieces.
class LinePrinter {
public:
    explicit LinePrinter(World& world) : mWorld(world) {}
    ~LinePrinter() { flush(); }
    LinePrinter(const LinePrinter&) = delete;
    LinePrinter& operator=(const LinePrinter&) = delete;

    [[gnu::format(printf, 2, 3)]] void add(const char* format, ...) {
        char buffer[sizeof mLine];
        va_list arguments;
        va_start(arguments, format);
        std::string_view text = formatListInto(buffer, format, arguments);
        va_end(arguments);
        while (!text.empty()) {
            const size_t end = text.find('\n');
            const size_t piece = std::min(end == text.npos ? text.size() : end + 1, sizeof mLine - 1 - mLength);
            text.copy(mLine + mLength, piece);
            mLength += piece;
            text.remove_prefix(piece);
            if (mLength == sizeof mLine - 1 || mLine[mLength - 1] == '\n')
                flush();
        }
    }

private:
    void flush() {
        if (mLength != 0)
            World_Print(mWorld, "%.*s", static_cast<int>(mLength), mLine);
        mLength = 0;
    }

    World& mWorld;
    char mLine[1024];
    size_t mLength = 0;
};

void calcSilently(Node& group) {
    for (Node* node = &group; node; node = Node_NextBelow(*node, group))
        for (const NodeCalcFunc printing : {Group_Trace, Group_DumpTreeCalc, Group_DumpTreeWithControlsCalc})
            swapCalcFunc(*node, printing, Group_Calc);
    Group_Calc(group);
}

/// Runs a group's children, each after `announce` has seen it. A child may delete itself when it runs, and what it runs
/// may free other nodes, the group itself included: false when the group has left the tree, and may be gone.
template <class Announce>
bool calcChildren(Node& group, Announce announce) {
    int32_t& printingGroups = group.mWorld->mHidden->mPrintingGroups;
    NodeWalk walk(static_cast<Group&>(group));
    if (printingGroups == kMaxPrintingGroups) {
        calcSilently(group);
        return walk.topInTree();
    }
    ++printingGroups;
    while (Node* child = walk.next) {
        walk.next = child->mNext;
        announce(*child);
        child->mCalcFunc(*child);
    }
    --printingGroups;
    return walk.topInTree();
}

/// The last of the names that begin at a control; null when none does.
const char* nameOfControl(const Graph& graph, int32_t index) {
    const char* found = nullptr;
    for (const ControlName& name : graph.def().mControlNames)
        if (name.mIndex == index)
            found = name.mName;
    return found;
}

/// "a3" or "c12".
std::array<char, 12> textOfMapping(const Control& control) {
    std::array<char, 12> text;
    formatInto(text, "%c%u", control.mMap == ControlMap::audioBus ? 'a' : 'c', control.mBus);
    return text;
}

void Group_Trace(Node& group) {
    World& world = *group.mWorld;
    World_Print(world, "TRACE Group %d\n", group.mID);
    if (calcChildren(group, [&](Node& child) { World_Print(world, "   %d %s\n", child.mID, child.mDef->mName); }))
        swapCalcFunc(group, Group_Trace, Group_Calc);
}

void traceUnit(World& world, Unit& unit, int32_t index) {
    LinePrinter line(world);
    line.add("  unit %d %s\n    in ", index, unit.mUnitDef->mName);
    for (uint32_t i = 0; i < unit.mNumInputs; ++i)
        line.add(" %g", unit.in0(i));
    line.add("\n");
    unit.mCalcFunc(unit, unit.mBlockLength);
    line.add("    out");
    for (uint32_t i = 0; i < unit.mNumOutputs; ++i)
        line.add(" %g", unit.out0(i));
    line.add("\n");
}

void Graph_Trace(Node& node) {
    auto& graph = static_cast<Graph&>(node);
    World& world = *graph.mWorld;
    Graph_SetFolded(graph, false);
    char timing[48] = "";
    if (graph.isResampled())
        formatInto(timing, ", block size: %d, sr: %d", graph.mAudioRate->blockLength,
                   saturate<int32_t>(graph.mAudioRate->sampleRate));
    LinePrinter(world).add("\nTRACE %d  %s    #units: %zu%s\n", graph.mID, graph.mDef->mName, graph.mCalcUnits.size(),
                           timing);

    for (uint32_t pass = 0; pass < graph.mNumSubBlocks; ++pass) {
        if (graph.mNumSubBlocks > 1)
            World_Print(world, "tick %u of %u:\n", pass + 1, graph.mNumSubBlocks);
        graph.mSubBlock = pass;
        for (int32_t index = 0; Unit * unit : graph.mCalcUnits)
            traceUnit(world, *unit, index++);
    }
    Graph_SetFolded(graph, true);
    swapCalcFunc(graph, Graph_Trace, Graph_Calc);
}

void Node_SetTrace(Node& node) {
    swapCalcFunc(node, Group_Calc, Group_Trace);
    swapCalcFunc(node, Graph_Calc, Graph_Trace);
}

void printIndentation(LinePrinter& line, const World& world) {
    for (int32_t level = 0; level < world.mHidden->mDumpDepth; ++level)
        line.add("   ");
}

void printControls(LinePrinter& line, const World& world, const Graph& graph) {
    line.add("\n ");
    printIndentation(line, world);
    for (int32_t index = 0; const Control& control : graph.mControls) {
        if (const char* name = nameOfControl(graph, index++))
            line.add(" %s: ", name);
        else
            line.add(" ");
        if (control.mMap == ControlMap::none)
            line.add("%.14g", control.mValue);
        else
            line.add("%s", textOfMapping(control).data());
    }
}

void printNode(World& world, Node& node, bool withControls) {
    LinePrinter line(world);
    printIndentation(line, world);
    line.add("%d %s", node.mID, node.mDef->mName);
    if (const Graph* graph = asSynth(&node); withControls && graph && !graph->mControls.empty())
        printControls(line, world, *graph);
    line.add("\n");
}

/// Prints the group's children as they run, and the groups below it. False when the group has left the tree.
template <bool kWithControls>
bool Group_DumpTree(Node& group) {
    World& world = *group.mWorld;
    const int32_t id = group.mID;
    int32_t& depth = world.mHidden->mDumpDepth;
    if (depth++ == 0)
        World_Print(world, "NODE TREE Group %d\n", id);
    const bool stays = calcChildren(group, [&](Node& child) {
        printNode(world, child, kWithControls);
        swapCalcFunc(child, Group_Calc, dumpTreeCalc<kWithControls>);
    });
    if (--depth == 0)
        World_Print(world, "END NODE TREE Group %d\n", id);
    return stays;
}

template <bool kWithControls>
void dumpTreeCalc(Node& group) {
    if (Group_DumpTree<kWithControls>(group))
        swapCalcFunc(group, dumpTreeCalc<kWithControls>, Group_Calc);
}

/// A paused group is not dumped.
void Group_RequestDumpTree(Group& group) { swapCalcFunc(group, Group_Calc, Group_DumpTreeCalc); }
void Group_RequestDumpTreeWithControls(Group& group) {
    swapCalcFunc(group, Group_Calc, Group_DumpTreeWithControlsCalc);
}

int32_t countChildren(const Group& group) {
    int32_t count = 0;
    for (const Node* child = group.mHead; child; child = child->mNext)
        ++count;
    return count;
}

void addControls(OscWriter& reply, const Graph& graph) {
    const auto count = static_cast<int32_t>(graph.mControls.size());
    reply.add(count);
    for (int32_t index = 0; index < count && !reply.overflowed(); ++index) {
        if (const char* name = nameOfControl(graph, index))
            reply.add(name);
        else
            reply.add(index);
        if (const Control& control = graph.mControls[index]; control.mMap == ControlMap::none)
            reply.add(control.mValue);
        else
            reply.add(textOfMapping(control).data());
    }
}

void Group_QueryTree(OscWriter& reply, Group& root, bool withControls) {
    for (Node* node = &root; node && !reply.overflowed(); node = Node_NextBelow(*node, root)) {
        if (const Group* group = asGroup(node)) {
            reply.add(node->mID, countChildren(*group));
        } else {
            reply.add(node->mID, -1, node->mDef->mName);
            if (withControls)
                addControls(reply, *asSynth(node));
        }
    }
}

} // namespace

Error Cmd_n_trace(Request& request) { return forEachNodeRef(request, Node_SetTrace); }

Error Cmd_g_dumpTree(Request& request) {
    return forEachGroupRef(request, [&](Group& group) {
        if (request.args.getInt() != 0)
            Group_RequestDumpTreeWithControls(group);
        else
            Group_RequestDumpTree(group);
    });
}

Error Cmd_g_queryTree(Request& request) {
    while (request.args.hasMore()) {
        Group* group = Cmd_ReadGroupRef(request);
        if (!group)
            return Error::groupNotFound;
        const bool withControls = request.args.getInt() != 0;
        LargeReply reply("/g_queryTree.reply", int32_t{withControls});
        Group_QueryTree(reply.writer(), *group, withControls);
        const bool fits = !reply.writer().overflowed();
        if (const Error error = request.answer(reply.writer()); error != Error::none || !fits)
            return error;
    }
    return Error::none;
}

} // namespace zelkor::engine
