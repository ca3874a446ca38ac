/*
 * Runs commands as objects in the World's pool that carry their own copy of the reply address and
 * the completion message. A starter allocates the object, fills it and calls its stages; the
 * object then destroys itself, so the pointer must not be used after that call. The simple
 * commands override just the stages they need, while the two plug-in classes forward theirs to
 * function pointers and run the caller's cleanup in their destructors. Since memory is given back
 * in destructors, a command that stops halfway and one that finishes leave by the same path.
 */
#include "engine/commands/async_command.h"

#include "engine/commands/request.h"
#include "engine/graph.h"
#include "engine/graph_functions.h"
#include "engine/hidden_world.h"
#include "engine/world_functions.h"

#include <cstring>
#include <stdexcept>

namespace zelkor::engine {

KV_SequencedCommand::~KV_SequencedCommand() { World_Free(*world, completionData); }

// The count goes up after a stage that answered true, so a command whose stage 3 answers false
// stops there and stage 4 never runs. Stage 4 has no successor and counts as false, which ends the
// loop.
Error KV_SequencedCommand::callEveryStage() {
    const auto run = [this] {
        switch (nextStage) {
        case 1: return stage1();
        case 2: return stage2();
        case 3: return stage3();
        case 4: stage4(); return false;
        default: return false;
        }
    };
    while (run())
        ++nextStage;
    // Copied out first, because deleteSelf frees the object that holds it.
    const Error failure = mFailure;
    deleteSelf();
    return failure;
}

void KV_SequencedCommand::callNextStage() {
    const int32_t stage = nextStage++;
    bool handOver;
    switch (stage) {
    case 1: handOver = stage1(); break;
    case 2: handOver = stage2(); break;
    case 3: handOver = stage3(); break;
    case 4:
        stage4();
        handOver = false;
        break;
    default: handOver = false;
    }
    // Handing over would give the command to the other side; with no other side, it ends here.
    static_cast<void>(handOver);
    deleteSelf();
}

void KV_SequencedCommand::deleteSelf() {
    // Fetched before the destructor ends the life of the member that points to it. The destructor
    // is virtual, so the derived class gives back its own memory first.
    World& owner = *world;
    std::destroy_at(this);
    World_Free(owner, this);
}

// Call this at most once per command: a second message would replace the pointer that the
// destructor frees. For an empty message, and when memory runs out, the size stays 0, which
// performCompletion takes as nothing to do.
Error KV_SequencedCommand::keepCompletion(Bytes message) {
    if (message.empty())
        return Error::none;
    completionData = World_Alloc(*world, message.size());
    if (!completionData)
        return Error::outOfRealTimeMemory;
    std::memcpy(completionData, message.data(), message.size());
    completionSize = static_cast<int32_t>(message.size());
    return Error::none;
}

// An argument with another tag is no error and is not consumed, so the completion message may be
// left out.
Error KV_SequencedCommand::readCompletion(OscArgReader& arguments) {
    const char tag = arguments.nextTag();
    return tag == 'b' || tag == 'm' ? keepCompletion(arguments.getBlob()) : Error::none;
}

void KV_SequencedCommand::performCompletion() const {
    if (completionSize != 0)
        PerformCompletionMsg(*world, completion(), reply);
}

bool SendReplyCmd::stage2() {
    reply.send(completion());
    return false;
}

Error SyncCmd::init(Bytes arguments) {
    syncId = OscArgReader(arguments).getInt();
    return Error::none;
}

void SyncCmd::stage4() { SendReply(reply, "/synced", syncId); }

Error NotifyCmd::init(Bytes arguments) {
    OscArgReader reader(arguments);
    on = reader.getInt();
    clientId = reader.getInt(-1);
    return Error::none;
}

bool NotifyCmd::stage2() {
    // The host fans notifications out, so every source counts as the one client, reached as target 0.
    ClientRegistry& clients = world->mHidden->mClients;
    // Any value but 0 registers. A repeated request is answered with the id already held, because
    // add picks a new one only when there is none.
    if (on != 0) {
        SendDoneReply(reply, "/notify", clients.add(clientId), ClientRegistry::kMaxLogins);
    } else if (clients.remove()) {
        SendDoneReply(reply, "/notify");
    } else {
        SendFailReply(reply, "/notify", "not registered\n");
        World_Print(*world, "WARNING: /notify: not registered\n");
    }
    return false;
}

namespace {

constexpr const char* kCompletionAllocFailed =
    "alloc failed, increase server's memory allocation (e.g. via RezeroDazurid)";

/// The stage functions of a plug-in command, with or without the reply address.
template <class Stage>
class AsyncPlugInCmd_ final : public KV_SequencedCommand {
public:
    AsyncPlugInCmd_(World& world, const ReplyTarget* reply, const char* name, void* data, Stage stage2, Stage stage3,
                    Stage stage4, AsyncCleanup cleanup)
        : KV_SequencedCommand(world, reply),
          commandName(name),
          commandData(data),
          stage2Fn(stage2),
          stage3Fn(stage3),
          stage4Fn(stage4),
          cleanupFn(cleanup) {}

    // The cleanup runs however the command ends: after a stage that answered false, after stage 4,
    // or when the completion message could not be copied. The base destructor comes later, so the
    // command's reply and completion message still exist here.
    ~AsyncPlugInCmd_() override {
        if (cleanupFn)
            cleanupFn(world, commandData);
    }

    bool stage2() override { return call(stage2Fn); }
    // The completion message waits for the stage function's consent and is performed before stage
    // 4 sends "/done".
    bool stage3() override {
        if (!call(stage3Fn))
            return false;
        performCompletion();
        return true;
    }
    void stage4() override {
        if (call(stage4Fn) && commandName && repliesToSomeone())
            SendDoneReply(reply, commandName);
    }

    // A size of zero or less, or null data, means there is no message. Otherwise the bytes are
    // copied, and the caller keeps its own.
    Error copyCompletion(int32_t size, void* data) {
        return size > 0 && data ? keepCompletion({static_cast<const uint8_t*>(data), size_t(size)}) : Error::none;
    }

private:
    // A missing stage counts as one that answered true, so a caller may leave out any of the
    // three. The variant with a reply gets the address of the command's own copy, which is valid
    // only as long as the command lives.
    bool call(Stage stage) {
        if (!stage)
            return true;
        if constexpr (std::is_same_v<Stage, AsyncPlugInStage>)
            return stage(world, commandData);
        else
            return stage(world, commandData, &reply);
    }

    const char* commandName;
    void* commandData;
    Stage stage2Fn, stage3Fn, stage4Fn;
    AsyncCleanup cleanupFn;
};

class AsyncUnitCmd final : public KV_SequencedCommand {
public:
    AsyncUnitCmd(World& world, const ReplyTarget* reply, Unit* unit, const char* name, void* data,
                 AsyncUnitStage stage2, AsyncUnitStage stage3, AsyncUnitStage stage4, AsyncCleanup cleanup)
        : KV_SequencedCommand(world, reply),
          unit(unit),
          commandName(name),
          commandData(data),
          stage2Fn(stage2),
          stage3Fn(stage3),
          stage4Fn(stage4),
          cleanupFn(cleanup) {
        // Taken before any stage can run, and matched by the one release in the destructor.
        Graph_Retain(*unit->mParent);
    }

    ~AsyncUnitCmd() override {
        if (cleanupFn)
            cleanupFn(world, commandData);
        // Released last, since the unit may go together with its synth once this reference is
        // given up.
        Graph_Release(*unit->mParent);
    }

    bool stage2() override { return !stage2Fn || stage2Fn(unit, commandData, &reply); }
    bool stage3() override {
        // Looked up once, before the stage function and the completion message run. If either of
        // them removes the synth from the tree, "/done" is still sent.
        unitLive = Graph_IsLive(*unit->mParent);
        if (stage3Fn && !stage3Fn(unitLive ? unit : nullptr, commandData, &reply))
            return false;
        if (unitLive)
            performCompletion();
        return true;
    }
    void stage4() override {
        // The stage function stands first in the condition, so it runs even when the synth has
        // left the tree. Unlike stage 3 it is then given the unit, not null.
        if ((!stage4Fn || stage4Fn(unit, commandData, &reply)) && unitLive && commandName && repliesToSomeone())
            SendDoneReply(reply, commandName);
    }

    Error copyCompletion(int32_t size, void* data) {
        return size > 0 && data ? keepCompletion({static_cast<const uint8_t*>(data), size_t(size)}) : Error::none;
    }

private:
    Unit* unit;
    const char* commandName;
    void* commandData;
    AsyncUnitStage stage2Fn, stage3Fn, stage4Fn;
    AsyncCleanup cleanupFn;
    bool unitLive = true;
};

/// Makes the command, copies its completion message and runs it.
template <class Command, class... Arguments>
int32_t startFamilyCommand(World& world, const ReplyTarget* reply, int32_t completionSize, void* completionData,
                           Arguments... arguments) {
    void* const memory = World_Alloc(world, sizeof(Command));
    // Without memory there is no command, so cleanupFn is not run and commandData stays with the
    // caller.
    if (!memory)
        return static_cast<int32_t>(Error::outOfRealTimeMemory);
    Command* const command = new (memory) Command(world, reply, arguments...);
    if (command->copyCompletion(completionSize, completionData) != Error::none) {
        // This already runs cleanupFn, so whoever catches the exception must not clean up
        // commandData again.
        command->deleteSelf();
        throw std::runtime_error(kCompletionAllocFailed);
    }
    // Either call ends with the command deleted. The error from callEveryStage can be dropped,
    // since neither plug-in class sets mFailure.
    if (world.mRealTime)
        command->callNextStage();
    else
        command->callEveryStage();
    return static_cast<int32_t>(Error::none);
}

} // namespace

int32_t DoAsyncPlugInCmd(World* world, ReplyTarget* reply, const char* commandName, void* commandData,
                         AsyncPlugInStage stage2Fn, AsyncPlugInStage stage3Fn, AsyncPlugInStage stage4Fn,
                         AsyncCleanup cleanupFn, int32_t completionSize, void* completionData) {
    return startFamilyCommand<AsyncPlugInCmd_<AsyncPlugInStage>>(*world, reply, completionSize, completionData,
                                                                 commandName, commandData, stage2Fn, stage3Fn, stage4Fn,
                                                                 cleanupFn);
}

int32_t DoAsyncPlugInCmdWithReply(World* world, ReplyTarget* reply, const char* commandName, void* commandData,
                                  AsyncPlugInStageWithReply stage2Fn, AsyncPlugInStageWithReply stage3Fn,
                                  AsyncPlugInStageWithReply stage4Fn, AsyncCleanup cleanupFn, int32_t completionSize,
                                  void* completionData) {
    return startFamilyCommand<AsyncPlugInCmd_<AsyncPlugInStageWithReply>>(*world, reply, completionSize, completionData,
                                                                          commandName, commandData, stage2Fn, stage3Fn,
                                                                          stage4Fn, cleanupFn);
}

int32_t DoAsyncUnitCommand(Unit* unit, ReplyTarget* reply, const char* commandName, void* commandData,
                           AsyncUnitStage stage2Fn, AsyncUnitStage stage3Fn, AsyncUnitStage stage4Fn,
                           AsyncCleanup cleanupFn, int32_t completionSize, void* completionData) {
    World& world = *unit->mWorld;
    // Checked before anything is allocated or retained, so a refusal runs no cleanup and leaves
    // commandData with the caller.
    if (!Graph_IsLive(*unit->mParent)) {
        World_Print(world, "ERROR: cannot call DoAsyncUnitCommand() in a Unit destructor!\n");
        return static_cast<int32_t>(Error::failed);
    }
    return startFamilyCommand<AsyncUnitCmd>(world, reply, completionSize, completionData, unit, commandName,
                                            commandData, stage2Fn, stage3Fn, stage4Fn, cleanupFn);
}

} // namespace zelkor::engine
