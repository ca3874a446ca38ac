// A buffer as commands see it: the record that they prepare and the one that units read. Between two commands both
// describe the same frames.
#pragma once

#include "engine/commands/request.h"

#include <optional>
#include <span>

namespace zelkor::engine {

struct BufferSlot {
    int32_t number;
    SndBuf& staged;
    SndBuf& live;
    SndBufUpdates& updates;

    /// Nothing when the World has no buffer of that number.
    static std::optional<BufferSlot> find(World& world, int32_t number) {
        if (static_cast<uint32_t>(number) >= world.mNumBuffers)
            return std::nullopt;
        return BufferSlot{number, world.mBuffersStaged[number], world.mBuffers[number], world.mBufferUpdates[number]};
    }

    std::span<float> samples() const { return {live.data, static_cast<size_t>(live.samples)}; }

    /// Shows the staged record to the units.
    void install() const {
        live = staged;
        ++updates.writes;
    }
};

/// Performs a command whose first argument is a buffer's number, if there is such a buffer.
Error withBuffer(Request& request, auto command) {
    const auto slot = BufferSlot::find(request.world, request.args.getInt());
    return slot ? command(request, *slot) : Error::indexOutOfRange;
}

} // namespace zelkor::engine
