// Reads the IN ring, a bounded number of messages in each block. For the thread that holds the core's lock.
#pragma once

#include "core/refusal_list.h"
#include "core/shared_memory/byte_ring.h"
#include "zuzarader/base/rate_limiter.h"

namespace zelkor {

struct CoreHostState;

class InDrain {
public:
    explicit InDrain(CoreHostState& state) : mState(state) {}

    /// Performs or schedules what waits. Without a guest, what needs one is answered with an error.
    void run();

    /// Everything in the ring now was meant for the guest of that generation, and will be refused.
    void coreRecordRefusal(uint32_t generation);

    /// Forgets the last sequence number and the faults logged so far. Any thread.
    void startAfresh();
    /// For a ring that has been emptied.
    void reset();

private:
    ZuzaraderDrainVerdict take(const RingMessage& frame);
    void performOrSchedule(int32_t source, Bytes packet);
    void noteInDrainLog();
    void reportCorruption(const DrainResult& result);

    CoreHostState& mState;
    RefusalList mRefusals;
    SequenceTracker mSequences;
    std::atomic<bool> mForgetSequence = false;
    uint32_t mMissing = 0; ///< In this run.
    RateLimiter mGapLog = RateLimiter::firstThenEvery(5, 0);
    RateLimiter mCorruptionLog = RateLimiter::firstThenEvery(5, 0);
};

} // namespace zelkor
