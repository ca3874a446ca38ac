// Which of the engine's lanes are live, and which of them carry a named port.
#pragma once

#include "core/shared_memory/words.h"

#include <cstddef>

namespace zelkor {

/// Lanes in each direction.
inline constexpr uint32_t kMaxChannels = 128;

struct ChannelMap {
    static constexpr uint32_t kStreams = 64;

    // The low byte of a lane's word. Above `kLaneBound` stands the index of its stream, plus 1.
    static constexpr uint32_t kLaneAbsent = 0;
    static constexpr uint32_t kLaneLive = 1;
    static constexpr uint32_t kLaneBound = 2;

    struct Stream {
        uint32_t port;      ///< 0: the description is free.
        uint32_t direction; ///< 1 into the engine, 2 out of it.
        uint32_t firstLane;
        uint32_t channels;
        char name[64];
    };

    SharedWord changeCounter;
    uint32_t inputs;
    uint32_t outputs;
    uint32_t lanesPerDirection;
    uint32_t inputLanes[kMaxChannels];
    uint32_t outputLanes[kMaxChannels];
    Stream streams[kStreams];
};
static_assert(sizeof(ChannelMap) == 6160 && sizeof(ChannelMap::Stream) == 80);
static_assert(offsetof(ChannelMap, inputLanes) == 16 && offsetof(ChannelMap, outputLanes) == 528);
static_assert(offsetof(ChannelMap, streams) == 1040);

} // namespace zelkor
