// Where the audio is in time, as the clock publishes it after every block.
//
// The audio thread alone writes a record, between the two steps of its change counter, so that the counter is odd
// while the fields are being written. Any thread of the server, or a client that maps the arena, reads it without
// waiting: it reads the counter, the fields and the counter again, and keeps the fields only when both readings are the
// same even number; otherwise it tries again a bounded number of times and then takes the time as unknown. A writer
// that stops midway leaves the counter odd, and readers find no time rather than a torn one. The machine's clocks in
// `SampleClock` are each one word, written by the block's thread and read alone.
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
