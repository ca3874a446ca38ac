// The commands that copy a buffer's frames: from the host's assets area, to its returns area, and into the piano's
// table.
#include "engine/commands/buffer_slot.h"
#include "engine/commands/handlers.h"
#include "engine/commands/run.h"
#include "engine/host_bridge.h"
#include "zuzarader/base/saturate.h"
#include "zuzarader/base/text.h"

#include <cmath>

namespace zelkor::engine {
namespace {

constexpr std::string_view kNoSuchBuffer = "buffer number out of range";
constexpr std::string_view kEmptyBuffer = "buffer is not allocated";

// Counts every channel: 512 frames of a stereo buffer are 512 * 2 * 4 = 4096 bytes. The count must
// not be negative, as the cast would make it huge; locate tests that before it calls this.
size_t bytesOfFrames(const SndBuf& buffer, int32_t frames) {
    return static_cast<size_t>(frames) * static_cast<size_t>(buffer.channels) * sizeof(float);
}

/// Where `frames` frames of the buffer's format lie at `offset` in an area; null unless they are all inside it.
uint8_t* locate(MutableBytes area, int32_t offset, const SndBuf& buffer, int32_t frames) {
    // The order matters: the signs are tested before the offset and the count enter unsigned
    // arithmetic. A range may end exactly at the area's end, so 4096 bytes at offset 4096 fit an
    // area of 8192. Zero frames pass as well, if the offset is inside or at the end.
    const bool inside =
        area.data() && offset >= 0 && frames >= 0 && offset + bytesOfFrames(buffer, frames) <= area.size();
    return inside ? area.data() + offset : nullptr;
}

// Channels are interleaved, so frame 10 of a stereo buffer begins at float 20, which is also its
// first channel's sample.
float* frameAt(const SndBuf& buffer, int32_t frame) {
    return buffer.data + static_cast<size_t>(frame) * buffer.channels;
}

/// The buffer's first channel in 16 bits, in memory of the host's; empty when there is none to be had.
std::span<int16_t> makePianoTable(World& world, const SndBuf& buffer) {
    auto* table = static_cast<int16_t*>(World_HostAlloc(world, buffer.frames * sizeof(int16_t)));
    if (!table)
        return {};
    // Full scale is 32768, one more than 16 bits can hold, so 1.0 is cut to 32767 while -1.0
    // becomes -32768 exactly and 0.5 becomes 16384.
    for (int32_t frame = 0; frame < buffer.frames; ++frame)
        table[frame] = saturate<int16_t>(std::rint(*frameAt(buffer, frame) * 32768));
    return {table, static_cast<size_t>(buffer.frames)};
}

} // namespace

// All arguments are read first, in the message's order, and every check comes before the first
// write. A refused request therefore leaves the frames and the sample rate as they were.
Error Cmd_buffer_read(Request& request) {
    OscArgReader& args = request.args;
    const int32_t number = args.getInt();
    const int32_t firstFrame = args.getInt();
    const int32_t offset = args.getInt();
    const int32_t frames = args.getInt();
    const int32_t channels = args.getInt();
    const double sampleRate = args.getFloat();

    const auto slot = BufferSlot::find(request.world, number);
    if (!slot)
        return request.refuse(kNoSuchBuffer, number);
    const SndBuf& buffer = slot->staged;
    if (!buffer.data)
        return request.refuse(kEmptyBuffer, number);
    // The source is measured and copied in frames of the buffer's own channel count, so with
    // another count each sample would land in the wrong channel.
    if (channels != buffer.channels) {
        char text[128];
        formatInto(text, "Channel mismatch. Lane has %d channels. Buffer has %d channels.\n", channels,
                   buffer.channels);
        return request.refuse(text, number);
    }
    // Measures the frames asked for and not those that the buffer has room for, so a source that
    // sticks out of the area is refused even if clipping would have shortened it. A negative count
    // is refused here too.
    const uint8_t* source = locate(World_AssetsArea(request.world), offset, buffer, frames);
    if (!source)
        return request.refuse("range is not inside the assets area", number);
    // Clipping would move a negative start to 0 but leave the source at its first frame, and all
    // frames would land too late; hence the refusal.
    if (firstFrame < 0)
        return request.refuse("index out of range", number);

    // The buffer's own frames may lie in the assets area too.
    const Run run = Run{firstFrame, frames}.clippedTo(buffer.frames);
    // For a buffer of 1000 frames, 200 frames at 900 are clipped to 100, and the source's first
    // 100 are copied. A start beyond the end gives an empty run and copies nothing.
    std::memmove(frameAt(buffer, run.first), source, bytesOfFrames(buffer, run.count));
    // Zero, a negative rate or a NaN keeps the old rate. The staged and the live record change
    // together, and the duration must stay the reciprocal of the rate.
    if (sampleRate > 0) {
        slot->staged.sampleRate = slot->live.sampleRate = sampleRate;
        slot->staged.sampleDur = slot->live.sampleDur = 1 / sampleRate;
    }
    // Counted for every request that is accepted, even when its run was clipped to nothing.
    ++slot->updates.writes;
    return request.done(number);
}

Error Cmd_buffer_publish(Request& request) {
    OscArgReader& args = request.args;
    const int32_t number = args.getInt();
    // Here a negative start is moved to 0, unlike in the reading command: the frames go out from
    // wherever the clipped run begins, so nothing gets shifted.
    const int32_t firstFrame = std::max(args.getInt(), 0);
    const int32_t frames = args.getInt(-1);
    const int32_t offset = args.getInt();

    const auto slot = BufferSlot::find(request.world, number);
    if (!slot)
        return request.refuse(kNoSuchBuffer, number);
    const SndBuf& buffer = slot->live;
    if (!buffer.data)
        return request.refuse(kEmptyBuffer, number);
    // A negative or absent count asks for everything from the start on. In a buffer of 1000 frames
    // a start of 300 gives the run 300 + 1000, which clipping cuts to the 700 frames that exist.
    const Run run = Run{firstFrame, frames < 0 ? buffer.frames : frames}.clippedTo(buffer.frames);
    // The clipped count is what must fit, so a request for more frames than the buffer has does
    // not fail for want of room it would not use.
    uint8_t* destination = locate(World_ReturnsArea(request.world), offset, buffer, run.count);
    if (!destination)
        return request.refuse("range is not inside the returns area", number);

    std::memcpy(destination, frameAt(buffer, run.first), bytesOfFrames(buffer, run.count));
    // Sent after the copy, so the frames are in place when the client hears of them. The count is
    // the clipped one, which may be smaller than what was asked for.
    SendReply(request.sender, "/zelkor/buffer/published", number, buffer.channels, run.count,
              static_cast<float>(buffer.sampleRate));
    return Error::none;
}

Error Cmd_piano_wavetable(Request& request) {
    World& world = request.world;
    const int32_t number = request.args.getInt(-1);
    std::span<int16_t> table;
    // A negative or absent number skips the whole branch and hands on an empty table.
    if (number >= 0) {
        const auto slot = BufferSlot::find(world, number);
        if (!slot || !slot->live.data)
            return request.refuse(kEmptyBuffer, number);
        // A longer buffer is accepted and converted whole.
        if (static_cast<size_t>(slot->live.frames) < kPianoTableLength)
            return request.refuse("buffer is shorter than the piano table", number);
        table = makePianoTable(world, slot->live);
        if (table.empty())
            return request.refuse("out of memory", number);
    }
    // Reached after all the checks, so a refused request leaves the present table in use.
    World_SetPianoWavetable(world, table);
    return request.done();
}

} // namespace zelkor::engine
