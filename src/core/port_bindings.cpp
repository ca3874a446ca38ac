/*
 * Binds ports to runs of engine lanes, moves a block's samples between them, and records each
 * binding in the arena's channel map. Changes to the bindings are made under a mutex, while the
 * block functions read the same array through its atomics alone, so the order in which a binding's
 * fields are stored matters. A binding whose port is 0 is free, and a row of the map with port 0
 * is free too. Edits to the map are made inside a `ScopedChange` on its change counter. A binding
 * and its row are separate: a port can be bound and carry sound with no row left to describe it.
 */
#include "core/port_bindings.h"

#include "zuzarader/handle/core.h"

namespace zelkor {
namespace {

using namespace zuzarader;

uint32_t unboundWord(uint32_t lane, uint32_t channelCount) {
    return lane < channelCount ? ChannelMap::kLaneLive : ChannelMap::kLaneAbsent;
}

/// Sets each of a stream's lanes that exists to `word(lane, channelCount)`.
template <class Word>
void setLanes(ChannelMap& map, const ChannelMap::Stream& stream, Word word) {
    const bool isInput = stream.direction == static_cast<uint32_t>(PortDirection::input);
    // Compares a difference, not `firstLane + channels`, which could overflow for a large first
    // lane. Four channels from lane 6 cover lanes 6 to 9, less any at or beyond `kMaxChannels`.
    for (uint32_t lane = stream.firstLane; lane < kMaxChannels && lane - stream.firstLane < stream.channels; ++lane)
        (isInput ? map.inputLanes : map.outputLanes)[lane] = word(lane, isInput ? map.inputs : map.outputs);
}

void channelMapForget(ChannelMap& map, PortId port) {
    const ScopedChange change(map.changeCounter);
    const auto stream = std::ranges::find(map.streams, port, &ChannelMap::Stream::port);
    if (stream == std::end(map.streams))
        return;
    // Must come before the row is cleared, because it takes the direction, first lane and width
    // from it.
    setLanes(map, *stream, unboundWord);
    *stream = {};
}

} // namespace

PortBindings::PortBindings(ZuzaraderCore* core, Outbox& outbox)
    : mRegistry(zuzarader_core_ports(core)), mOutbox(outbox) {}

PortBindings::Binding* PortBindings::find(PortId port) {
    const auto found = std::ranges::find_if(mBindings, [port](const Binding& binding) { return binding.port == port; });
    return found == mBindings.end() ? nullptr : &*found;
}

bool PortBindings::bind(PortId port, uint32_t firstLane) {
    if (!zuzarader_ports_exists(mRegistry, port))
        return false;
    const std::lock_guard lock(mMutex);
    // Looking for port 0 finds a free binding. Binding fails when all 16 are taken or when the
    // port already has one.
    Binding* const free = find(0);
    if (!free || find(port))
        return false;
    if (ZuzaraderArena* arena = mOutbox.arena())
        describe(arena->channelMap, port, firstLane);
    // The lane goes in before the port. A block that sees the new port therefore sees its lane
    // too, not one left by an earlier binding.
    free->firstLane = firstLane;
    free->port = port;
    return true;
}

void PortBindings::describe(ChannelMap& map, PortId port, uint32_t firstLane) {
    const std::string_view name = zuzarader_ports_name(mRegistry, port);
    const ScopedChange change(map.changeCounter);
    const auto stream = std::ranges::find(map.streams, 0u, &ChannelMap::Stream::port);
    if (stream == std::end(map.streams)) {
        mOutbox.log("[channel-map] more than %u streams; '%s' is bound but not described", ChannelMap::kStreams,
                    name.empty() ? "?" : std::string(name).c_str());
        return;
    }
    const auto direction = static_cast<uint32_t>(zuzarader_ports_direction(mRegistry, port));
    *stream = {port, direction, firstLane, zuzarader_ports_channels(mRegistry, port), {}};
    // The row was zeroed by the assignment above, so copying at most one byte less than the field
    // leaves a NUL at the end, even when a long name is cut.
    name.copy(stream->name, sizeof stream->name - 1);
    // The low byte holds the lane's state and the rest the row's number, counted from 1. The third
    // row gives 3 << 8, or 0x300, combined with `kLaneBound`.
    const auto word = static_cast<uint32_t>(stream - map.streams + 1) << 8 | ChannelMap::kLaneBound;
    setLanes(map, *stream, [word](uint32_t, uint32_t) { return word; });
}

void PortBindings::unbind(PortId port) {
    const std::lock_guard lock(mMutex);
    // Port 0 is turned away first, since `find(0)` would return a free binding. `unbindAll` relies
    // on this when it passes the port of a free one.
    Binding* const binding = port == 0 ? nullptr : find(port);
    if (!binding)
        return;
    // Blocks that start their walk after this store skip the binding; the map is brought up to
    // date afterwards.
    binding->port = 0;
    if (ZuzaraderArena* arena = mOutbox.arena())
        channelMapForget(arena->channelMap, port);
}

void PortBindings::unbindAll() {
    // `unbind` takes the mutex for each port, so this loop must not hold it.
    for (const Binding& binding : mBindings)
        unbind(binding.port);
}

void PortBindings::channelMapLayout(uint32_t inputs, uint32_t outputs) {
    const std::lock_guard lock(mMutex);
    ChannelMap& map = mOutbox.arena()->channelMap;
    const ScopedChange change(map.changeCounter);
    map.inputs = inputs;
    map.outputs = outputs;
    map.lanesPerDirection = kMaxChannels;
    for (uint32_t lane = 0; lane < kMaxChannels; ++lane) {
        for (auto [word, count] : {std::pair(&map.inputLanes[lane], inputs), {&map.outputLanes[lane], outputs}}) {
            // The state is compared without the row number above it. With two inputs, unbound
            // lanes 0 and 1 become live and the others absent, while bound lanes keep their word.
            if ((*word & 0xff) != ChannelMap::kLaneBound)
                *word = unboundWord(lane, count);
        }
    }
}

template <class Move>
void PortBindings::forEachPort(PortDirection direction, size_t lanes, Move move) {
    for (const Binding& binding : mBindings) {
        // Read once, so the direction, the width and the move concern one port even if the binding
        // changes meanwhile.
        const PortId port = binding.port;
        if (port == 0 || zuzarader_ports_direction(mRegistry, port) != direction)
            continue;
        // The test also keeps `lanes - first` from wrapping below zero. A port of four channels at
        // lane 6 of 8 moves two.
        if (const uint32_t first = binding.firstLane; first < lanes)
            move(port, first, std::min<size_t>(zuzarader_ports_channels(mRegistry, port), lanes - first));
    }
}

void PortBindings::readInputPorts(BlockBuffers& buffers) {
    const size_t inputs = buffers.inputs().size();
    // Takes last block's set and leaves an empty one for this block to fill.
    auto abandoned = std::exchange(mFedLanes, {});
    forEachPort(PortDirection::input, inputs, [&](PortId port, uint32_t first, size_t count) {
        zuzarader_ports_read(mRegistry, port, buffers.inputsToWrite(first, count), buffers.frames());
        for (size_t lane = first; lane < first + count; ++lane)
            mFedLanes[lane] = true;
    });

    // A lane whose port has gone would repeat its last block for ever.
    abandoned &= ~mFedLanes;
    // If lanes 0 to 3 were fed last time and 0 and 1 now, lanes 2 and 3 are zeroed. They have left
    // `mFedLanes`, so this happens once and later blocks do not touch them.
    for (size_t lane = 0; abandoned.any() && lane < inputs; ++lane) {
        if (abandoned[lane])
            std::fill_n(buffers.inputsToWrite(lane, 1)[0], buffers.frames(), 0.f);
    }
}

void PortBindings::writeOutputPorts(const BlockBuffers& buffers) {
    const std::span<const float* const> outputs = buffers.outputs();
    forEachPort(PortDirection::output, outputs.size(), [&](PortId port, uint32_t first, size_t count) {
        zuzarader_ports_write(mRegistry, port, outputs.subspan(first, count), buffers.frames());
    });
}

} // namespace zelkor
