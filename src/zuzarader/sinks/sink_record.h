// One sink: the queues that senders fill, and the messages that the drain thread holds until they are due.
#pragma once

#include "zuzarader/base/rate_limiter.h"
#include "zuzarader/sinks/sink_cell.h"
#include "zuzarader/sinks/sink_target.h"
#include "zuzarader/wait/slot_registry.h"

#include <list>

namespace zuzarader {

class SinkRecord : public RuntimeRecord {
public:
    /// The classes ascend in size, and there is at least one.
    SinkRecord(ZuzaraderCore* log, SinkType type, std::string_view targetText, bool isGuest,
               std::unique_ptr<SinkTarget> target, std::span<const SinkCellClass> classes);

    SinkType type() const { return mType; }
    std::string_view targetText() const { return mTargetText; }
    bool isGuest() const { return mIsGuest; }
    bool isDirect() const { return mTarget->isDirect(); }
    uint32_t widestCell() const { return mQueues.back().cellBytes(); }

    /// For any thread. Takes no lock and allocates nothing.
    bool send(zelkor::Bytes message, TimeTag time);

    /// For the drain thread: whether a message has been sent that `drain` would take.
    bool hasNews() const;
    /// For the drain thread: delivers what is due at `now`, and returns the time of the first that is not.
    std::optional<TimeTag> drain(TimeTag now);

private:
    /// Past either limit the sink takes nothing more from its cells until messages leave.
    bool isHoldingEnough() const {
        return mTaken.size() + mWaiting.size() >= kMaxHeldMessages || mHeldBytes >= kMaxHeldBytes;
    }
    bool queuesHaveNews() const;
    void collect();
    void hold(DueMessage message);

    ZuzaraderCore* mLog;
    SinkType mType;
    bool mIsGuest;
    std::pmr::string mTargetText;
    std::unique_ptr<SinkTarget> mTarget;
    std::pmr::list<SinkCell> mQueues;
    std::atomic<uint64_t> mNextOrder = 0;
    std::vector<DueMessage> mTaken;   ///< Out of the queues, but an earlier message may not be.
    std::vector<DueMessage> mWaiting; ///< A heap, with the first to leave in front.
    size_t mHeldBytes = 0;            ///< Of the messages in both.
    zelkor::RateLimiter mHoldingLog = zelkor::RateLimiter::oncePer(std::chrono::seconds(1));
};

using SinkRegistry = SlotRegistry<SinkRecord>;

} // namespace zuzarader
