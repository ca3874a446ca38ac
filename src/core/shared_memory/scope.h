// The last second of the engine's outputs or inputs, for meters and the recorder.
#pragma once

#include "core/shared_memory/words.h"

#include <cstddef>

namespace zelkor {

/// The audio thread never waits for a reader: one reads `framesWritten`, copies, and reads it again to learn how much
/// of its copy was overwritten meanwhile. A new guest starts the slot afresh.
struct ScopeSlot {
    static constexpr uint32_t kFrames = 48000;
    static constexpr uint32_t kMaxChannels = 8;

    SharedWord valid;
    SharedWord sampleRate;
    SharedWord channels;
    SharedWord frames;
    std::atomic<uint64_t> framesWritten;
    uint64_t reserved;
    /// Interleaved by `channels`; frame n is at n mod `frames`.
    std::atomic<float> samples[kFrames * kMaxChannels];
};
static_assert(sizeof(ScopeSlot) == 1536032);
static_assert(offsetof(ScopeSlot, framesWritten) == 16 && offsetof(ScopeSlot, samples) == 32);

} // namespace zelkor
