// Where the audio is in time, as the clock publishes it after every block.
#pragma once

#include "core/shared_memory/words.h"

#include <cstddef>

namespace zelkor {

struct ClockPositionRecord {
    SharedWord sequence; ///< A change counter; 0 until the first block.
    SharedWord sampleRate;
    std::atomic<uint64_t> framePosition; ///< Of the block's first frame.
    std::atomic<double> endTime;         ///< NTP seconds of the first frame after the block.
    SharedWord frames;
    uint32_t reserved;
};
static_assert(sizeof(ClockPositionRecord) == 32 && offsetof(ClockPositionRecord, framePosition) == 8);
static_assert(offsetof(ClockPositionRecord, endTime) == 16 && offsetof(ClockPositionRecord, frames) == 24);

struct SampleClock {
    ClockPositionRecord position;
    // The machine's clocks at the last block or audio start.
    std::atomic<double> wallTime;
    std::atomic<double> steadyTime;
};
static_assert(sizeof(SampleClock) == 48);

} // namespace zelkor
