// The commands that make, pause and free synths and groups.
#include "engine/commands/handlers.h"
#include "engine/commands/placement.h"
#include "engine/graph_def_library.h"
#include "engine/graph_functions.h"
#include "engine/node_functions.h"
#include "engine/world_functions.h"

namespace zelkor::engine {
namespace {

/// How a refusal notification names its command.
enum class Creation : int32_t { s_new = 0, s_newargs = 1, g_new = 2, p_new = 3 };

/// Reads the target of a new node, and checks that there is a place for one.
Error readNewNodeTarget(Request& request, Placement& placement, Error missingNode) {
    // Has to succeed before group() is asked, since for before, after and replace that call
    // follows the target's parent.
    if (const Error error = placement.readTarget(request, missingNode); error != Error::none)
        return error;
    // With a target in hand, this is reached only when the target of before, after or replace has
    // no parent, as with the root group.
    if (!placement.group())
        return placement.action == AddAction::replace ? Error::replaceRootGroup : Error::failed;
    return Error::none;
}

// Reads on from the id: the add action, the target, then the controls, which Graph_New takes from
// the same argument reader. An action outside the known numbers is not caught by the cast; it
// fails later, in readTarget.
Error newSynth(Request& request, std::string_view defName, int32_t id, ControlArguments form) {
    World& world = request.world;
    Placement placement{static_cast<AddAction>(request.args.getInt())};
    GraphDef* def = World_GetGraphDef(world, defName);
    if (!def) {
        World_Print(world, "*** ERROR: SynthDef %s not found\n", defName.data());
        return Error::synthDefNotFound;
    }
    if (const Error error = readNewNodeTarget(request, placement, Error::nodeNotFound); error != Error::none)
        return error;

    Graph* graph = nullptr;
    if (const Error error = Graph_New(world, *def, id, request.args, form, graph); error != Error::none)
        return error;
    // Linking waits until the graph exists, so a failed Graph_New returns before the target of a
    // replace is touched. The started notification goes out once the node has its place.
    placement.link(*graph);
    Node_Notify(*graph, NodeEvent::started);
    Graph_Start(*graph);
    return Error::none;
}

// Same course as newSynth, but a missing node beside which the group should go is reported as
// targetNodeNotFound, not nodeNotFound.
Error newGroup(Request& request, int32_t id) {
    Placement placement{static_cast<AddAction>(request.args.getInt())};
    if (const Error error = readNewNodeTarget(request, placement, Error::targetNodeNotFound); error != Error::none)
        return error;

    Group* group = nullptr;
    if (const Error error = Group_New(request.world, id, group); error != Error::none)
        return error;
    placement.link(*group);
    Node_Notify(*group, NodeEvent::started);
    return Error::none;
}

/// A client that waits for a node's "/n_go" learns from this that it will not come.
Error announceFailure(Request& request, Creation command, int32_t id, Error error) {
    // The error is handed back unchanged, so the refusal comes in addition to the failure that the
    // caller reports.
    if (error != Error::none)
        Node_NotifyRefused(request.world, id, static_cast<int32_t>(command), error);
    return error;
}

Error Cmd_NewSynth(Request& request, Creation command, ControlArguments form) {
    const auto defName = request.args.getStringChecked();
    // No refusal is announced here, because the id that it would name has not been read yet.
    if (!defName)
        return Error::wrongArgumentType;
    const int32_t id = request.args.getInt();
    return announceFailure(request, command, id, newSynth(request, *defName, id, form));
}

// Takes triples of id, add action and target: 1000, 1, 0 asks for group 1000 at the tail of group
// 0. The first failure ends the list, and groups made by earlier triples stay.
Error Cmd_NewGroups(Request& request, Creation command) {
    Error error = Error::none;
    while (error == Error::none && request.args.hasMore()) {
        const int32_t id = request.args.getInt();
        error = announceFailure(request, command, id, newGroup(request, id));
    }
    return error;
}

} // namespace

Error Cmd_s_new(Request& request) { return Cmd_NewSynth(request, Creation::s_new, ControlArguments::pairs); }

Error Cmd_s_newargs(Request& request) {
    return Cmd_NewSynth(request, Creation::s_newargs, ControlArguments::countedRuns);
}

Error Cmd_g_new(Request& request) { return Cmd_NewGroups(request, Creation::g_new); }
// Makes the same groups as g_new; only the command number in a refusal differs, 3 in place of 2.
Error Cmd_p_new(Request& request) { return Cmd_NewGroups(request, Creation::p_new); }

// Nodes are freed as they are read. With 5, 99, 6 and no node 99, node 5 is gone, 6 is left alone
// and the command fails.
Error Cmd_n_free(Request& request) { return forEachNodeRef(request, Node_Delete); }
Error Cmd_g_freeAll(Request& request) { return forEachGroupRef(request, Group_FreeAll); }
Error Cmd_g_deepFree(Request& request) { return forEachGroupRef(request, Group_DeepFree); }

Error Cmd_n_run(Request& request) {
    // The flag is read inside the action, after its node, so the arguments alternate between
    // reference and flag.
    return forEachNodeRef(request, [&](Node& node) { Node_SetRun(node, request.args.getInt() != 0); });
}

Error Cmd_n_query(Request& request) {
    return forEachNodeRef(request, [](Node& node) { Node_Notify(node, NodeEvent::queried); });
}

Error Cmd_s_noid(Request& request) {
    Error error = Error::none;
    // A reference that leads to no synth is passed over and the list goes on, unlike in the
    // commands built on forEachNodeRef. Only an error from Node_RemoveID ends it early.
    while (error == Error::none && request.args.hasMore())
        if (Graph* graph = Cmd_ReadSynthRef(request))
            error = Node_RemoveID(*graph);
    return error;
}

} // namespace zelkor::engine
