// The commands about the engine as a whole, and the way in to the unit families' own commands.
#include "engine/commands/handlers.h"
#include "engine/graph.h"
#include "engine/graph_functions.h"
#include "engine/hidden_world.h"
#include "engine/host_bridge.h"
#include "engine/node_functions.h"
#include "engine/unit_interface.h"
#include "zuzarader/base/saturate.h"
#include "zuzarader/base/text.h"

#include <charconv>

namespace zelkor::engine {
namespace {

/// Takes the decimal number off the front of a text; 0 when there is none.
int32_t takeNumber(std::string_view& text) {
    // A failed or overflowing parse leaves the number at 0, because from_chars does not touch it
    // then. Its end pointer stays at the start when there are no digits, so nothing is taken off.
    int32_t number = 0;
    text.remove_prefix(std::from_chars(text.data(), text.data() + text.size(), number).ptr - text.data());
    return number;
}

// The format reads the name through its bare pointer, so it must end in a NUL. The precision caps
// it at 960 characters, which leaves room for " not found" and the NUL in 1024. The result is no
// error, since the abort has already told of the failure.
Error abortAsUnknown(Request& request, std::string_view name) {
    char reason[1024];
    formatInto(reason, "%.960s not found", name.data());
    request.abort(reason);
    return Error::none;
}

/// The body of "/cmd": runs the plug-in command that the first argument names.
Error World_DoPlugInCmd(Request& request) {
    const auto name = request.args.getStringChecked();
    if (!name)
        return Error::failed;
    const PlugInCmd* command = World_GetPlugInCmd(request.world, *name);
    if (!command)
        return abortAsUnknown(request, *name);
    // The reader now stands just past the name, so the plug-in's function gets the arguments that
    // are its own.
    command->mFunc(request.world, command->mUser, request.args, request.sender);
    return Error::none;
}

/// The body of "/u_cmd": runs a command of one unit of a synth, or queues it until the units are built.
Error World_DoUnitCmd(Request& request) {
    const int32_t id = request.args.getInt();
    // Recorded before the lookup, so it holds the number asked for even when no synth has it.
    request.world.mHidden->mLastLookupID = id;
    Graph* graph = World_GetGraph(request.world, id);
    if (!graph)
        return Error::nodeNotFound;
    // As an unsigned number -1 becomes 4294967295, so the one comparison below catches negative
    // indices too.
    const auto index = static_cast<uint32_t>(request.args.getInt());
    if (index >= graph->mUnits.size())
        return Error::indexOutOfRange;

    Unit& unit = *graph->mUnits[index];
    const auto name = request.args.getStringChecked();
    if (!name || !unit.mUnitDef->mCommands)
        return Error::failed;
    // The name is looked up before the choice between calling and queueing, so an unknown command
    // is reported at once even while the synth still awaits its units.
    const UnitCmd* command = UnitDef_FindCommand(*unit.mUnitDef, *name);
    if (!command)
        return abortAsUnknown(request, *name);
    // A queued command gets the whole argument block and not the reader, which has already gone
    // past the ID, the index and the name.
    if (Graph_AwaitsConstruction(*graph))
        Graph_QueueUnitCommand(*graph, request.arguments, &request.sender);
    else
        UnitCmd_Call(*command, unit, request.args, request.sender);
    return Error::none;
}

} // namespace

Error Cmd_none(Request&) { return Error::none; }

Error Cmd_notify(Request& request) { return request.start<NotifyCmd>(); }

Error Cmd_status(Request& request) {
    // The engine measures neither its load nor the device's true rate.
    constexpr float kLoad = 0;
    const World& world = request.world;
    const auto definitions = static_cast<int32_t>(world.mHidden->mGraphDefs.count());
    // Load and sample rate each fill two places of the reply, so each value is given twice.
    OscBuffer<kMaxReplySize> reply("/status.reply", 1, world.mNumUnits, world.mNumGraphs, world.mNumGroups, definitions,
                                   kLoad, kLoad, world.mSampleRate, world.mSampleRate);
    return request.answer(reply.writer());
}

Error Cmd_version(Request& request) {
    std::string_view rest = EngineCore_Info().version;
    const int32_t major = takeNumber(rest);
    // The comparison counts as 1 or 0 characters, so a version without a dot is left as it is.
    // With "3.14.1-dev", major takes 3, the dot goes, minor takes 14, and the reply carries the
    // rest as ".1-dev", its dot included.
    rest.remove_prefix(rest.starts_with('.'));
    const int32_t minor = takeNumber(rest);
    OscBuffer<kMaxReplySize> reply("/version.reply", EngineCore_Info().name, major, minor, rest, "", "");
    return request.answer(reply.writer());
}

Error Cmd_rtMemoryStatus(Request& request) {
    // OSC integers have 32 bits and a sign, so a size beyond 2147483647 is sent as that number and
    // does not turn negative.
    OscBuffer<kMaxReplySize> reply("/rtMemoryStatus.reply", saturate<int32_t>(World_TotalFreeMemory(request.world)),
                                   saturate<int32_t>(World_LargestFreeBlock(request.world)));
    return request.answer(reply.writer());
}

Error Cmd_sync(Request& request) { return request.start<SyncCmd>(); }

Error Cmd_dumpOSC(Request& request) {
    request.world.mDumpOSC = request.args.getInt();
    return Error::none;
}

Error Cmd_error(Request& request) {
    enum Mode : int32_t { kOff = 0, kOn = 1, kOffInBundle = -1, kBackOnInBundle = -2 };
    World& world = request.world;
    // 0 and 1 set the lasting switch, while -1 and -2 step a separate counter up and down, so they
    // nest: -1, -1, -2 leaves it one higher than before. The limits keep the counter from
    // overflowing, and any other mode changes nothing.
    const int32_t mode = request.args.getInt();
    if (mode == kOff || mode == kOn)
        world.mErrorNotification = mode;
    else if (mode == kOffInBundle && world.mBundleErrorNotification < INT32_MAX)
        ++world.mBundleErrorNotification;
    else if (mode == kBackOnInBundle && world.mBundleErrorNotification > INT32_MIN)
        --world.mBundleErrorNotification;
    return Error::none;
}

Error Cmd_clearSched(Request& request) {
    // The schedule is the host's, so the request is passed on to it.
    World_Host(request.world).clearSchedule();
    return Error::none;
}

Error Cmd_quit(Request& request) {
    // Goes through refuse and not abort, so the client gets its "/fail" even with error reports
    // switched off.
    return request.refuse("the engine cannot end its host: the native server answers /quit itself, and the NIF stops "
                          "with zuzarader:stop/0");
}

Error Cmd_cmd(Request& request) { return World_DoPlugInCmd(request); }

Error Cmd_u_cmd(Request& request) { return World_DoUnitCmd(request); }

} // namespace zelkor::engine
