#include "engine/commands/async_command.h"

#include "engine/commands/request.h"
#include "engine/graph.h"

namespace zelkor::engine {
namespace {

/// `call(stage)` runs one stage. Only while `isWanted()`, asked as stage 3 begins, does the sender hear of the result.
template <class Stage, class Call, class IsWanted>
void callEveryStage(World& world, const ReplyTarget& sender, const AsyncCommand<Stage>& command, Call call,
                    IsWanted isWanted) {
    if (!command.stage2 || call(command.stage2, true)) {
        const bool wanted = isWanted();
        if (!command.stage3 || call(command.stage3, wanted)) {
            if (wanted)
                PerformCompletionMsg(world, command.completion, sender);
            if ((!command.stage4 || call(command.stage4, true)) && wanted && !command.name.empty())
                SendDoneReply(sender, command.name);
        }
    }
    if (command.cleanup)
        command.cleanup(world, command.data);
}

constexpr bool always() { return true; }

} // namespace

void DoAsyncPlugInCmd(World& world, const ReplyTarget& sender, const AsyncPlugInCmd& command) {
    const auto call = [&](auto* stage, bool) { return stage(world, command.data); };
    callEveryStage(world, sender, command, call, always);
}

void DoAsyncPlugInCmdWithReply(World& world, const ReplyTarget& sender, const AsyncPlugInCmdWithReply& command) {
    const auto call = [&](auto* stage, bool) { return stage(world, command.data, sender); };
    callEveryStage(world, sender, command, call, always);
}

Error DoAsyncUnitCommand(Unit& unit, const ReplyTarget& sender, const AsyncUnitCmd& command) {
    Graph& graph = *unit.mParent;
    if (!Graph_IsLive(graph)) {
        World_Print(*unit.mWorld, "ERROR: cannot call DoAsyncUnitCommand() in a Unit destructor!\n");
        return Error::failed;
    }
    Graph_Retain(graph);
    const auto call = [&](auto* stage, bool withUnit) {
        return stage(withUnit ? &unit : nullptr, command.data, sender);
    };
    callEveryStage(*unit.mWorld, sender, command, call, [&] { return Graph_IsLive(graph); });
    Graph_Release(graph);
    return Error::none;
}

} // namespace zelkor::engine
