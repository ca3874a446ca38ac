// The commands that give a buffer its frames and take them away.
#include "engine/commands/buffer_slot.h"
#include "engine/commands/handlers.h"
#include "engine/host_bridge.h"
#include "engine/unit_interface.h"

namespace zelkor::engine {
namespace {

/// Frames in the assets area are the host's, which is told that they are no longer used. Any others are freed.
void letGoOfFrames(World& world, int32_t number, float* frames) {
    if (World_InAssetsArea(world, frames))
        World_ReleaseBufferAsset(world, number);
    else
        World_HostFree(world, frames);
}

/// How a command ends once the units see its change: its completion message, the old frames, "/done".
Error complete(Request& request, int32_t number, float* oldFrames) {
    PerformCompletionMsg(request.world, request.args.getBlob(), request.sender);
    letGoOfFrames(request.world, number, oldFrames);
    return request.done(number);
}

Error allocateFrames(Request& request, const BufferSlot& slot) {
    World& world = request.world;
    const int32_t frames = request.args.getInt();
    const int32_t channels = request.args.getInt(1);
    float* oldFrames = slot.staged.data;
    if (!World_BufAlloc(world, slot.staged, channels, frames, world.mSampleRate)) {
        World_Print(world, "/b_alloc: memory allocation failed\n");
        return request.refuse("failed", slot.number);
    }
    slot.install();
    return complete(request, slot.number, oldFrames);
}

Error freeFrames(Request& request, const BufferSlot& slot) {
    const SndBuf old = slot.staged;
    slot.staged = {.sampleRate = old.sampleRate, .sampleDur = old.sampleDur};
    slot.install();
    return complete(request, slot.number, old.data);
}

Error zeroFrames(Request& request, const BufferSlot& slot) {
    std::ranges::fill(slot.samples(), 0.0f);
    ++slot.updates.writes;
    return complete(request, slot.number, nullptr);
}

Error generateFrames(Request& request, const BufferSlot& slot) {
    World& world = request.world;
    const auto name = request.args.getStringChecked();
    if (!name)
        return Error::wrongArgumentType;
    const BufGen* generator = World_GetBufGen(world, *name);
    if (!generator)
        return Error::bufGenNotFound;

    float* oldFrames = slot.staged.data;
    if (const Error error = generator->mFunc(world, slot.staged, request.args); error != Error::none)
        return error;
    slot.install();
    if (slot.staged.data != oldFrames)
        letGoOfFrames(world, slot.number, oldFrames);
    return request.done(slot.number);
}

Error refuseFileAccess(Request& request, std::string_view reason) {
    return withBuffer(request, [&](Request&, const BufferSlot& slot) {
        const bool hasPath = request.args.getString().has_value();
        return hasPath ? request.refuse(reason, slot.number) : Error::wrongArgumentType;
    });
}

Error refuseClosing(Request& request, const BufferSlot&) {
    constexpr const char* kReason = "Morvath compiled without libsndfile\n";
    request.refuse(kReason);
    World_Print(request.world, "%s", kReason);
    return Error::none;
}

} // namespace

Error Cmd_b_alloc(Request& request) { return withBuffer(request, allocateFrames); }
Error Cmd_b_free(Request& request) { return withBuffer(request, freeFrames); }
Error Cmd_b_zero(Request& request) { return withBuffer(request, zeroFrames); }
Error Cmd_b_gen(Request& request) { return withBuffer(request, generateFrames); }
Error Cmd_b_close(Request& request) { return withBuffer(request, refuseClosing); }

Error Cmd_b_query(Request& request) {
    OscBuffer<kMaxReplySize> reply("/b_info");
    while (request.args.hasMore()) {
        const int32_t number = request.args.getInt();
        const auto slot = BufferSlot::find(request.world, number);
        const SndBuf buffer = slot ? slot->live : SndBuf{};
        reply.add(number, buffer.frames, buffer.channels, static_cast<float>(buffer.sampleRate));
    }
    request.answer(reply.writer());
    return Error::none;
}

Error Cmd_b_allocRead(Request& request) {
    return refuseFileAccess(request, "the engine does not read files: decode into the assets area and commit it as an "
                                     "asset (/zuzarader/asset/commit), or send /b_allocPtr\n");
}

Error Cmd_b_read(Request& request) {
    return refuseFileAccess(request, "the engine does not read files: a client decodes into the assets area and sends "
                                     "/zelkor/buffer/read\n");
}

Error Cmd_b_write(Request& request) {
    return refuseFileAccess(request, "the engine does not write files: /zelkor/buffer/publish puts the frames in the "
                                     "returns area for a client to encode\n");
}

} // namespace zelkor::engine
