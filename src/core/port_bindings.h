// Ties the runtime's named ports to the engine's lanes, and keeps the arena's channel map in step.
//
// Any thread but the audio thread may bind and unbind. The audio thread reads the bindings without a lock.
#pragma once

#include "core/block_buffers.h"
#include "core/outbox.h"
#include "zuzarader/ports/ports.h"

#include <algorithm>
#include <bitset>

namespace zelkor {

class PortBindings {
public:
    PortBindings(ZuzaraderCore* core, Outbox& outbox);

    bool bind(zuzarader::PortId port, uint32_t firstLane);
    void unbind(zuzarader::PortId port);
    void unbindAll();
    /// Any thread.
    bool anyBound() const {
        return std::ranges::any_of(mBindings, [](const Binding& binding) { return binding.port.load() != 0; });
    }

    /// Publishes a new guest's channel counts. Lanes that are bound stay so.
    void channelMapLayout(uint32_t inputs, uint32_t outputs);

    // For the thread that runs the block.
    void readInputPorts(BlockBuffers& buffers);
    void writeOutputPorts(const BlockBuffers& buffers);

private:
    struct Binding {
        std::atomic<zuzarader::PortId> port = 0; ///< 0: free. Stored last.
        std::atomic<uint32_t> firstLane = 0;
    };

    Binding* find(zuzarader::PortId port);
    void describe(ChannelMap& map, zuzarader::PortId port, uint32_t firstLane);

    /// Calls `move(port, firstLane, lanes)` for each bound port of that direction, with the lanes that exist.
    template <class Move>
    /// Calls `move` with each bound port of that direction, its first lane and how many of the `lanes` it has.
    void forEachPort(zuzarader::PortDirection direction, size_t lanes, Move move);

    zuzarader::PortRegistry* const mRegistry;
    Outbox& mOutbox;
    std::mutex mMutex;
    std::array<Binding, 16> mBindings;
    std::bitset<kMaxChannels> mFedLanes; ///< The input lanes that ports filled in the last block.
};

} // namespace zelkor
