// What the block loop tells about itself: the drops it has seen, and the figures in the arena.
#pragma once

#include "core/metrics_history.h"
#include "core/timed_events.h"

namespace zelkor {

class BlockReports {
public:
    explicit BlockReports(Outbox& outbox) : mOutbox(outbox) {}

    /// Logs what has been dropped since the last line, at most once a second for each kind.
    void reportDrops(const BlockSpan& block, bool hasScheduler);

    /// Counts the block and records the history. True about 30 times a second, when the slower figures are due.
    bool countBlock(const BlockSpan& block);

    void reset();

private:
    struct DropReport {
        const char* singular;
        const char* plural;
        uint32_t reported = 0;
        RateLimiter limiter = RateLimiter::oncePer(std::chrono::seconds(1));
    };

    void report(DropReport& drops, uint32_t total, const char* reason, const BlockSpan& block);

    Outbox& mOutbox;
    HistoryRecorder mHistory;
    DropReport mTimedDrops{"timed bundle", "timed bundles"};
    DropReport mReplyDrops{"reply", "replies"};
};

} // namespace zelkor
