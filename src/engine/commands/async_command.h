// The commands whose work takes more than one step. Each is an object in the real-time pool that copies what it needs
// from its message and then runs up to four stages: 1 and 3 change what the node tree reads, 2 and 4 prepare and
// discard, and send the answers. The engine has one thread, so all stages run, one after another, inside the handler
// that starts the command, and the object is gone when the handler returns.
//
// Engine thread only. A stage that answers false ends the command; it has then sent whatever answer it has.
#pragma once

#include "engine/errors.h"
#include "engine/osc_arg_reader.h"
#include "engine/reply.h"
#include "engine/unit_interface_table.h"
#include "engine/world_functions.h"

#include <new>
#include <utility>

namespace zelkor::engine {

struct Unit;

class KV_SequencedCommand {
public:
    /// A command that was started without a reply address answers nobody.
    KV_SequencedCommand(World& world, const ReplyTarget* reply)
        : reply(reply ? *reply : ReplyTarget{}), world(&world) {}
    virtual ~KV_SequencedCommand();
    KV_SequencedCommand(const KV_SequencedCommand&) = delete;
    KV_SequencedCommand& operator=(const KV_SequencedCommand&) = delete;

    /// Reads the command's arguments: all of the message after its address, type tags included.
    virtual Error init(Bytes /*arguments*/) { return Error::none; }
    virtual bool stage1() { return true; }
    virtual bool stage2() { return false; }
    virtual bool stage3() { return false; }
    virtual void stage4() {}

    /// Runs the stages from `nextStage` on until one answers false or the fourth has run, then deletes the command.
    /// Answers the error that a stage left for the handler to report.
    Error callEveryStage();
    /// Runs the stage `nextStage` alone, for a World that hands commands between threads. This engine has no such
    /// hand-off, so a command that ends or would be handed over is deleted at once.
    void callNextStage();
    /// Runs the destructor and gives the memory back to the pool.
    void deleteSelf();

protected:
    /// Takes the next argument as a completion message when it is a blob or an 'm'. Out of pool memory: 19.
    Error readCompletion(OscArgReader& arguments);
    /// Takes `message` as the completion message, or as the reply that `SendReplyCmd` sends.
    Error keepCompletion(Bytes message);
    Bytes completion() const { return {static_cast<const uint8_t*>(completionData), size_t(completionSize)}; }
    /// Performs the completion message, if there is one, for the command's own client.
    void performCompletion() const;
    bool repliesToSomeone() const { return reply.reply != nullptr; }

    int32_t nextStage = 1;
    ReplyTarget reply;
    World* world;
    int32_t completionSize = 0;
    void* completionData = nullptr;
    /// An error that a stage found but did not answer itself; the handler reports it.
    Error mFailure = Error::none;
};

/// Sends one finished reply.
class SendReplyCmd final : public KV_SequencedCommand {
public:
    using KV_SequencedCommand::KV_SequencedCommand;
    /// Copies the whole packet.
    Error init(Bytes packet) override { return keepCompletion(packet); }
    bool stage2() override;
};

/// "/sync": answers "/synced" once every command before it in the packet has finished.
class SyncCmd final : public KV_SequencedCommand {
public:
    using KV_SequencedCommand::KV_SequencedCommand;
    Error init(Bytes arguments) override;
    bool stage2() override { return true; }
    bool stage3() override { return true; }
    void stage4() override;

private:
    int32_t syncId = 0;
};

/// "/notify".
class NotifyCmd final : public KV_SequencedCommand {
public:
    using KV_SequencedCommand::KV_SequencedCommand;
    Error init(Bytes arguments) override;
    bool stage2() override;

private:
    int32_t on = 0;
    int32_t clientId = -1; ///< The id asked for; -1 for any.
};

/// Starts a command of class `Command` for a handler: 19 without pool memory, the code of a failed `init`, else the
/// error a stage left for the handler to report.
template <class Command, class... Extra>
Error StartSequencedCommand(World& world, const ReplyTarget* reply, Bytes arguments, Extra&&... extra);

// The staged commands that unit families start, behind slots 31 to 33 of the interface table.
/// After stage 4 "/done" names `commandName`, unless that is null or no one is to be answered. The completion message
/// is copied, and performed after stage 3. Answers 19 without pool memory for the command.
int32_t DoAsyncPlugInCmd(World* world, ReplyTarget* reply, const char* commandName, void* commandData,
                         AsyncPlugInStage stage2Fn, AsyncPlugInStage stage3Fn, AsyncPlugInStage stage4Fn,
                         AsyncCleanup cleanupFn, int32_t completionSize, void* completionData);
int32_t DoAsyncPlugInCmdWithReply(World* world, ReplyTarget* reply, const char* commandName, void* commandData,
                                  AsyncPlugInStageWithReply stage2Fn, AsyncPlugInStageWithReply stage3Fn,
                                  AsyncPlugInStageWithReply stage4Fn, AsyncCleanup cleanupFn, int32_t completionSize,
                                  void* completionData);
/// The unit's synth is kept alive throughout. If it has left the tree by stage 3, that stage gets a null unit, and
/// neither the completion message nor "/done" follows. Answers 1, with nothing run, for a synth that is no longer in
/// the tree, as in a unit's destructor.
int32_t DoAsyncUnitCommand(Unit* unit, ReplyTarget* reply, const char* commandName, void* commandData,
                           AsyncUnitStage stage2Fn, AsyncUnitStage stage3Fn, AsyncUnitStage stage4Fn,
                           AsyncCleanup cleanupFn, int32_t completionSize, void* completionData);

template <class Command, class... Extra>
Error StartSequencedCommand(World& world, const ReplyTarget* reply, Bytes arguments, Extra&&... extra) {
    void* const memory = World_Alloc(world, sizeof(Command));
    if (!memory)
        return Error::outOfRealTimeMemory;
    Command* const command = new (memory) Command(world, reply, std::forward<Extra>(extra)...);
    if (const Error error = command->init(arguments); error != Error::none) {
        command->deleteSelf();
        return error;
    }
    if (world.mRealTime) {
        command->callNextStage();
        return Error::none;
    }
    return command->callEveryStage();
}

} // namespace zelkor::engine
