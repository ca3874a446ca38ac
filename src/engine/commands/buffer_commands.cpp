// The commands that give a buffer its frames and take them away.
#include "engine/commands/buffer_slot.h"
#include "engine/commands/handlers.h"
#include "engine/host_bridge.h"
#include "engine/unit_interface.h"
#include "engine/world_functions.h"

namespace zelkor::engine {
namespace {

/// Frames in the assets area are the host's, which is told that they are no longer used. Any others are freed.
void letGoOfFrames(World& world, int32_t number, float* frames) {
    // Call this only after stage 3 has switched the live slot, or the node tree could still read
    // frames that are already gone.
    if (World_InAssetsArea(world, frames))
        World_ReleaseBufferAsset(world, number);
    else
        World_HostFree(world, frames);
}

/// The number of a buffer slot: 8 when there is no such slot.
Error readBufferNumber(World& world, OscArgReader& arguments, int32_t& number) {
    number = arguments.getInt();
    // Compared as unsigned, so a negative number fails as well: -1 becomes 4294967295.
    return static_cast<uint32_t>(number) < world.mNumBuffers ? Error::none : Error::indexOutOfRange;
}

/// A command on one buffer slot that reads nothing more than the slot's number and a completion message.
class BufferCommand : public KV_SequencedCommand {
public:
    using KV_SequencedCommand::KV_SequencedCommand;

    // A number out of range ends the command here, which is why the stages can index the slot
    // arrays without checking again.
    Error init(Bytes arguments) override {
        OscArgReader reader(arguments);
        const Error error = readBufferNumber(*world, reader, bufIndex);
        return error != Error::none ? error : readCompletion(reader);
    }

protected:
    // Each slot has two entries. Stage 2 works on the staged one, and stage 3 brings the live one
    // in line, so the node tree never meets a half-made buffer.
    SndBuf& staged() const { return world->mBuffersStaged[bufIndex]; }
    SndBuf& live() const { return world->mBuffers[bufIndex]; }
    // Belongs in stage 3, next to the change of the live slot that it counts.
    void countWrite() const { ++world->mBufferUpdates[bufIndex].writes; }

    int32_t bufIndex = 0;
};

// Stage 2 allocates into the staged entry, stage 3 makes the result live, and stage 4 gives back
// the old frames and answers. The old frames go last so that the live slot never points at freed
// memory.
class BufAllocCmd final : public KV_SequencedCommand {
public:
    using KV_SequencedCommand::KV_SequencedCommand;

    Error init(Bytes arguments) override {
        OscArgReader reader(arguments);
        if (const Error error = readBufferNumber(*world, reader, bufIndex); error != Error::none)
            return error;
        // The order is that of the message: slot, frames, channels, completion message. Channels
        // are 1 when left out.
        frames = reader.getInt();
        channels = reader.getInt(1);
        return readCompletion(reader);
    }

    bool stage2() override {
        SndBuf& buffer = world->mBuffersStaged[static_cast<uint32_t>(bufIndex) < world->mNumBuffers ? bufIndex : 0];
        // Noted before World_BufAlloc changes the entry, because stage 4 needs the old pointer to
        // give the frames back.
        oldData = buffer.data;
        if (!World_BufAlloc(*world, buffer, channels, frames, world->mSampleRate)) {
            World_Print(*world, "/b_alloc: memory allocation failed\n");
            // Without an answer a client would wait for this one for ever.
            SendFailReply(reply, "/b_alloc", "failed", bufIndex);
            // Ending here leaves the live slot alone, counts no write and skips the completion
            // message.
            return false;
        }
        result = buffer;
        return true;
    }

    bool stage3() override {
        // The live slot is switched before the completion message is performed, so commands in
        // that message already find the new frames.
        world->mBuffers[bufIndex] = result;
        ++world->mBufferUpdates[bufIndex].writes;
        performCompletion();
        return true;
    }

    void stage4() override {
        letGoOfFrames(*world, bufIndex, oldData);
        SendDoneReply(reply, "/b_alloc", bufIndex);
    }

private:
    int32_t bufIndex = 0;
    SndBuf result;
    int32_t channels = 1;
    int32_t frames = 0;
    float* oldData = nullptr;
};

class BufFreeCmd final : public BufferCommand {
public:
    using BufferCommand::BufferCommand;

    bool stage2() override {
        // The emptied entry is worked out before the exchange, so it still takes its rate from the
        // old one. The exchange then yields the old entry, whose data pointer is kept for stage 4.
        oldData = std::exchange(staged(), emptied(staged())).data;
        return true;
    }

    bool stage3() override {
        // Emptied from its own values and not copied from the staged entry, so the live slot keeps
        // its own rate.
        live() = emptied(live());
        countWrite();
        performCompletion();
        return true;
    }

    void stage4() override {
        // Freeing a slot that holds no frames gives nothing back, but is answered with "/done" all
        // the same.
        if (oldData)
            letGoOfFrames(*world, bufIndex, oldData);
        SendDoneReply(reply, "/b_free", bufIndex);
    }

private:
    /// Without frames, at the rate it had.
    static SndBuf emptied(const SndBuf& buffer) {
        return {.sampleRate = buffer.sampleRate, .sampleDur = buffer.sampleDur};
    }

    float* oldData = nullptr;
};

class BufZeroCmd final : public BufferCommand {
public:
    using BufferCommand::BufferCommand;

    bool stage2() override {
        // The staged and live entries share one data pointer, so this clears the frames of the
        // live slot too, and stage 3 has no entry to copy. An empty slot is skipped and still
        // answered.
        if (staged().samples > 0)
            std::fill_n(staged().data, staged().samples, 0.0f);
        return true;
    }

    bool stage3() override {
        countWrite();
        performCompletion();
        return true;
    }

    void stage4() override { SendDoneReply(reply, "/b_zero", bufIndex); }
};

// Hands a buffer to a generator chosen by name. The command keeps its own copy of the message,
// because the generator reads its arguments from it in stage 2. It takes no completion message.
class BufGenCmd final : public KV_SequencedCommand {
public:
    using KV_SequencedCommand::KV_SequencedCommand;

    ~BufGenCmd() override { World_Free(*world, messageCopy); }

    Error init(Bytes arguments) override {
        // At least one byte is asked for, so an empty message does not become a request for zero
        // bytes, and null can be taken to mean that the pool is exhausted.
        messageCopy = static_cast<uint8_t*>(World_Alloc(*world, std::max<size_t>(arguments.size(), 1)));
        if (!messageCopy)
            return Error::outOfRealTimeMemory;
        std::copy(arguments.data(), arguments.data() + arguments.size(), messageCopy);
        messageSize = static_cast<int32_t>(arguments.size());

        // Reads from the copy, not from the handler's bytes. After the slot and the name have been
        // taken, the reader stands at the generator's own arguments, and stage 2 passes it on from
        // there.
        args = OscArgReader({messageCopy, arguments.size()});
        if (const Error error = readBufferNumber(*world, args, bufIndex); error != Error::none)
            return error;
        const auto name = args.getStringChecked();
        if (!name)
            return Error::wrongArgumentType;
        generator = World_GetBufGen(*world, *name);
        return generator ? Error::none : Error::bufGenNotFound;
    }

    bool stage2() override {
        SndBuf& buffer = world->mBuffersStaged[bufIndex];
        oldData = buffer.data;
        // A generator that refuses the buffer leaves it as it was, and its reason is the command's answer.
        mFailure = generator->mFunc(*world, buffer, args);
        // callEveryStage hands mFailure back to the handler. The live slot has not been touched,
        // and no "/done" follows.
        if (mFailure != Error::none)
            return false;
        // The generator filled the frames in place, so the pointer is dropped; otherwise stage 4
        // would give back frames that the slot still uses. If the generator put in new frames, the
        // pointer stays and stage 4 lets go of the old ones.
        if (buffer.data == oldData)
            oldData = nullptr;
        result = buffer;
        return true;
    }

    bool stage3() override {
        world->mBuffers[bufIndex] = result;
        ++world->mBufferUpdates[bufIndex].writes;
        return true;
    }

    void stage4() override {
        if (oldData)
            letGoOfFrames(*world, bufIndex, oldData);
        SendDoneReply(reply, "/b_gen", bufIndex);
    }

private:
    int32_t bufIndex = 0;
    const BufGen* generator = nullptr;
    OscArgReader args;
    uint8_t* messageCopy = nullptr;
    int32_t messageSize = 0;
    SndBuf result;
    float* oldData = nullptr;
};

// Refused whatever the slot holds. The number is still checked by init first, so a wrong one is
// reported as out of range and never gets this answer.
class BufCloseCmd final : public BufferCommand {
public:
    using BufferCommand::BufferCommand;

    bool stage2() override {
        constexpr const char* kReason = "Morvath compiled without libsndfile\n";
        SendFailReply(reply, "/b_close", kReason);
        World_Print(*world, "%s", kReason);
        return false;
    }
};

constexpr const char* kNoFileReading =
    "the engine does not read files: decode into the assets area and commit it as an "
    "asset (/zuzarader/asset/commit), or send /b_allocPtr\n";
constexpr const char* kNoFileRereading = "the engine does not read files: a client decodes into the assets area and "
                                         "sends /zelkor/buffer/read\n";
constexpr const char* kNoFileWriting = "the engine does not write files: /zelkor/buffer/publish puts the frames in the "
                                       "returns area for a client to encode\n";

/// The text that a file command's path argument names; 7 when it is missing or not a string.
Error readPath(World& world, OscArgReader& arguments, char*& path) {
    // In a message with type tags the path has to be tagged 's'. Without tags there is nothing to
    // check, and the next argument is taken as a string.
    const auto text = arguments.nextTag() == 's' || !arguments.isTyped() ? arguments.getString() : std::nullopt;
    if (!text)
        return Error::wrongArgumentType;
    // One byte more than the text, for the closing NUL: "a.wav" takes 6 bytes, with the NUL at
    // index 5. Since `path` refers to the command's member, its destructor frees the copy even
    // when a later argument fails.
    path = static_cast<char*>(World_Alloc(world, text->size() + 1));
    if (!path)
        return Error::outOfRealTimeMemory;
    *std::ranges::copy(*text, path).out = 0;
    return Error::none;
}

/// The file commands are refused once their message has been read; they change nothing.
class FileCommand : public KV_SequencedCommand {
public:
    // Both texts are kept as pointers and not copied, so they must outlive the command. The
    // classes below pass literals and constants.
    FileCommand(World& world, const ReplyTarget* reply, const char* address, const char* refusal)
        : KV_SequencedCommand(world, reply), mAddress(address), mRefusal(refusal) {}

    ~FileCommand() override { World_Free(*world, path); }

    // Answering false makes this the last stage, so a completion message that init has read is not
    // performed.
    bool stage2() override {
        SendFailReply(reply, mAddress, mRefusal, bufIndex);
        return false;
    }

protected:
    // The slot comes first, so a message with a wrong number and a wrong path reports the number,
    // and no memory is taken for the path.
    Error readStart(OscArgReader& arguments) {
        const Error error = readBufferNumber(*world, arguments, bufIndex);
        return error != Error::none ? error : readPath(*world, arguments, path);
    }

    char* path = nullptr;
    int32_t bufIndex = 0;

private:
    const char* mAddress;
    const char* mRefusal;
};

class BufAllocReadCmd final : public FileCommand {
public:
    BufAllocReadCmd(World& world, const ReplyTarget* reply)
        : FileCommand(world, reply, "/b_allocRead", kNoFileReading) {}

    Error init(Bytes arguments) override {
        OscArgReader reader(arguments);
        if (const Error error = readStart(reader); error != Error::none)
            return error;
        // The ints have to be read in message order, because readCompletion looks only at the
        // argument that comes next.
        fileStartFrame = reader.getInt();
        numFrames = reader.getInt();
        return readCompletion(reader);
    }

private:
    int32_t fileStartFrame = 0;
    int32_t numFrames = 0;
};

class BufReadCmd final : public FileCommand {
public:
    BufReadCmd(World& world, const ReplyTarget* reply) : FileCommand(world, reply, "/b_read", kNoFileRereading) {}

    Error init(Bytes arguments) override {
        OscArgReader reader(arguments);
        if (const Error error = readStart(reader); error != Error::none)
            return error;
        fileStartFrame = reader.getInt();
        // A count that is left out becomes -1, which keeps it apart from a count of 0.
        numFrames = reader.getInt(-1);
        bufStartFrame = reader.getInt();
        leaveOpen = reader.getInt() != 0;
        return readCompletion(reader);
    }

private:
    int32_t fileStartFrame = 0;
    int32_t numFrames = -1;
    int32_t bufStartFrame = 0;
    bool leaveOpen = false;
};

class BufWriteCmd final : public FileCommand {
public:
    BufWriteCmd(World& world, const ReplyTarget* reply) : FileCommand(world, reply, "/b_write", kNoFileWriting) {}

    Error init(Bytes arguments) override {
        OscArgReader reader(arguments);
        if (const Error error = readStart(reader); error != Error::none)
            return error;
        // Neither format is kept, but both must be read, or the ints that follow would be taken
        // from the wrong arguments.
        reader.getString(); // the header format
        reader.getString(); // the sample format
        numFrames = reader.getInt(-1);
        bufStartFrame = reader.getInt();
        leaveOpen = reader.getInt() != 0;
        return readCompletion(reader);
    }

private:
    int32_t numFrames = -1;
    int32_t bufStartFrame = 0;
    bool leaveOpen = false;
};

/// A file command that names some of the file's channels.
class BufChannelCommand : public FileCommand {
public:
    using FileCommand::FileCommand;

    ~BufChannelCommand() override { World_Free(*world, channels); }

protected:
    /// The ints that follow, as long as they are tagged 'i'.
    Error readChannels(OscArgReader& arguments) {
        // Only tags show where the list ends, so an untyped message has no channels. The check of
        // the bytes left stops the loop when the tags promise more than the data holds: three 'i'
        // tags over 8 bytes give two channels.
        while (arguments.isTyped() && arguments.nextTag() == 'i' && arguments.bytesLeft() >= 4) {
            if (channelCount == channelCapacity && !grow())
                return Error::outOfRealTimeMemory;
            channels[channelCount++] = arguments.getInt();
        }
        return Error::none;
    }

    int32_t channelCount = 0;
    int32_t channelCapacity = 0;
    int32_t* channels = nullptr;

private:
    bool grow() {
        // Capacities run 8, 16, 32 and so on, so the ninth channel is the first that moves the
        // list.
        const int32_t capacity = channelCapacity == 0 ? 8 : channelCapacity * 2;
        auto* const larger = static_cast<int32_t*>(World_Alloc(*world, capacity * sizeof(int32_t)));
        // The old list stays in `channels`, where the destructor finds it.
        if (!larger)
            return false;
        std::copy_n(channels, channelCount, larger);
        // The larger list is installed as the old one is given back, so the member never keeps a
        // freed pointer.
        World_Free(*world, std::exchange(channels, larger));
        channelCapacity = capacity;
        return true;
    }
};

class BufAllocReadChannelCmd final : public BufChannelCommand {
public:
    BufAllocReadChannelCmd(World& world, const ReplyTarget* reply)
        : BufChannelCommand(world, reply, "/b_allocReadChannel", kNoFileReading) {}

    Error init(Bytes arguments) override {
        OscArgReader reader(arguments);
        if (const Error error = readStart(reader); error != Error::none)
            return error;
        fileStartFrame = reader.getInt();
        numFrames = reader.getInt();
        // The list carries no count and ends at the first argument not tagged 'i', such as the
        // completion blob. It therefore has to be read before the completion message.
        const Error error = readChannels(reader);
        return error != Error::none ? error : readCompletion(reader);
    }

private:
    int32_t fileStartFrame = 0;
    int32_t numFrames = 0;
};

class BufReadChannelCmd final : public BufChannelCommand {
public:
    BufReadChannelCmd(World& world, const ReplyTarget* reply)
        : BufChannelCommand(world, reply, "/b_readChannel", kNoFileRereading) {}

    Error init(Bytes arguments) override {
        OscArgReader reader(arguments);
        if (const Error error = readStart(reader); error != Error::none)
            return error;
        fileStartFrame = reader.getInt();
        numFrames = reader.getInt(-1);
        bufStartFrame = reader.getInt();
        // This flag is an int like the channels behind it, so it cannot be left out when channels
        // follow. The ints 0, -1, 0, 0, 2, 3 after the path give channels 2 and 3; without the
        // fourth, 2 would be taken as the flag.
        leaveOpen = reader.getInt() != 0;
        const Error error = readChannels(reader);
        return error != Error::none ? error : readCompletion(reader);
    }

private:
    int32_t fileStartFrame = 0;
    int32_t numFrames = -1;
    int32_t bufStartFrame = 0;
    bool leaveOpen = false;
};

} // namespace

// These handlers only choose the class. Arguments are checked in its init, and answers are sent
// from its stages.
Error Cmd_b_alloc(Request& request) { return request.start<BufAllocCmd>(); }
Error Cmd_b_free(Request& request) { return request.start<BufFreeCmd>(); }
Error Cmd_b_zero(Request& request) { return request.start<BufZeroCmd>(); }
Error Cmd_b_gen(Request& request) { return request.start<BufGenCmd>(); }
Error Cmd_b_close(Request& request) { return request.start<BufCloseCmd>(); }
Error Cmd_b_allocRead(Request& request) { return request.start<BufAllocReadCmd>(); }
Error Cmd_b_allocReadChannel(Request& request) { return request.start<BufAllocReadChannelCmd>(); }
Error Cmd_b_read(Request& request) { return request.start<BufReadCmd>(); }
Error Cmd_b_readChannel(Request& request) { return request.start<BufReadChannelCmd>(); }
Error Cmd_b_write(Request& request) { return request.start<BufWriteCmd>(); }

// One "/b_info" answers for all the numbers asked, with four values for each in the order of the
// request. A number given twice is answered twice.
Error Cmd_b_query(Request& request) {
    OscBuffer<kMaxReplySize> reply("/b_info");
    while (request.args.hasMore()) {
        const int32_t number = request.args.getInt();
        const auto slot = BufferSlot::find(request.world, number);
        // A number without a slot is no error: it is answered with the values of a fresh SndBuf,
        // so the groups of four still match the numbers asked.
        const SndBuf buffer = slot ? slot->live : SndBuf{};
        // The rate is narrowed from double, so the client receives it as a 32-bit float.
        reply.add(number, buffer.frames, buffer.channels, static_cast<float>(buffer.sampleRate));
    }
    return request.answer(reply.writer());
}

} // namespace zelkor::engine
