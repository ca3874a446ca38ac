// Staged work that a unit family starts from one of its own commands. Stages 2 and 4 are the place for preparing and
// discarding, stage 3 for the change that units see. The engine has one thread, so all stages run before the call
// returns: stage 2, stage 3, the completion message, stage 4, "/done", and the clean-up.
#pragma once

#include "engine/errors.h"
#include "engine/reply.h"

namespace zelkor::engine {

struct Unit;

/// A stage that answers false ends the command, which is then only cleaned up. Any of the functions may be null.
template <class Stage>
struct AsyncCommand {
    std::string_view name = {}; ///< named in "/done"; a command without a name sends none
    void* data = nullptr;
    Stage* stage2 = nullptr;
    Stage* stage3 = nullptr;
    Stage* stage4 = nullptr;
    void (*cleanup)(World& world, void* data) = nullptr;
    Bytes completion = {}; ///< a message or bundle, or nothing; must stay valid during the call
};

using AsyncPlugInCmd = AsyncCommand<bool(World& world, void* data)>;
using AsyncPlugInCmdWithReply = AsyncCommand<bool(World& world, void* data, const ReplyTarget& sender)>;

/// The unit's synth is kept alive throughout. If it has left the tree by stage 3, that stage gets a null unit, and
/// neither the completion message nor "/done" follows.
using AsyncUnitCmd = AsyncCommand<bool(Unit* unit, void* data, const ReplyTarget& sender)>;

void DoAsyncPlugInCmd(World& world, const ReplyTarget& sender, const AsyncPlugInCmd& command);
void DoAsyncPlugInCmdWithReply(World& world, const ReplyTarget& sender, const AsyncPlugInCmdWithReply& command);
/// Fails for a synth that is not in the tree. Nothing has run then, not even the clean-up.
Error DoAsyncUnitCommand(Unit& unit, const ReplyTarget& sender, const AsyncUnitCmd& command);

} // namespace zelkor::engine
