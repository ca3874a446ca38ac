// Drives the clock from the block loop: it notices when the audio has paused, anchors the clock afresh, and answers
// the clients that wait for it to settle. For the thread that holds the core's lock, but for `audioStarted`.
#pragma once

#include "core/core.h"
#include "core/outbox.h"

namespace zelkor {

class BlockClock {
public:
    explicit BlockClock(Outbox& outbox) : mOutbox(outbox) {}

    void use(CoreClock* clock) { mClock = clock; }
    /// Null when the core has none.
    CoreClock* clock() const { return mClock; }

    /// Points the clock at the arena's records.
    void coreWireClock(ZuzaraderArena& arena, bool isNewArena);

    /// Any thread.
    bool audioStarted(double wallTime, double steadyTime);

    /// Fills in the core's half of `timing`.
    void beginBlock(BlockTiming& timing, uint32_t frames, CoreLinkAudio* linkAudio);
    void endBlock(const BlockTiming& timing, uint32_t frames);

    /// Answers now or when the clock has settled. False when too many wait already.
    bool awaitSettling(int32_t source, int32_t token);
    bool hasWaiters() const { return mWaiters.count != 0; }

private:
    /// Who waits for the clock to settle, oldest first.
    struct SettleWaiters {
        struct Waiter {
            int32_t source;
            int32_t token;
        };
        std::array<Waiter, 16> waiting{};
        size_t count = 0;
    };
    using Waiter = SettleWaiters::Waiter;

    bool followsTheWall() const;
    /// Notes the machine's clocks. True, and logged, when they have moved on much further than the audio.
    bool checkResumed(double wallTime, double steadyTime, double audioSeconds);
    bool resumedBefore(const BlockTiming& timing, double rate, bool isFirstBlock);
    bool answer(const Waiter& waiter);
    void answerWaiters();

    Outbox& mOutbox;
    std::atomic<CoreClock*> mClock = nullptr;
    std::atomic<bool> mReanchor = false;
    uint64_t mSampleTimeAtReading = 0; ///< Of the first block that saw the machine's clocks as they were last noted.
    SettleWaiters mWaiters;
};

} // namespace zelkor
