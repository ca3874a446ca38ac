#include "zuzarader/sinks/sink_record.h"

#include "zuzarader/sinks/drain.h"

namespace zuzarader {
namespace {

bool leavesLater(const DueMessage& a, const DueMessage& b) { return b.key.before(a.key); }

} // namespace

SinkRecord::SinkRecord(ZuzaraderCore* log, SinkType type, std::string_view targetText, bool isGuest,
                       std::unique_ptr<SinkTarget> target, std::span<const SinkCellClass> classes)
    : mLog(log),
      mType(type),
      mIsGuest(isGuest),
      mTargetText(targetText, runtimeMemory()),
      mTarget(std::move(target)),
      mQueues(classes.begin(), classes.end(), runtimeMemory()) {}

bool SinkRecord::send(zelkor::Bytes message, TimeTag time) {
    if (isDirect())
        return mTarget->deliver(message, time);

    const DueKey key{time, mNextOrder.fetch_add(1, std::memory_order_relaxed)};
    for (SinkCell& queue : mQueues) {
        if (queue.push(key, message)) {
            wakeDrainThread();
            return true;
        }
    }
    return false;
}

bool SinkRecord::hasNews() const { return !isHoldingEnough() && queuesHaveNews(); }

bool SinkRecord::queuesHaveNews() const { return std::ranges::any_of(mQueues, &SinkCell::hasMessage); }

void SinkRecord::hold(DueMessage message) {
    mHeldBytes += message.bytes.size();
    mTaken.push_back(std::move(message));
}

void SinkRecord::collect() {
    const bool wasHoldingEnough = isHoldingEnough();
    // A sweep may take a long message and miss a short one that was sent just before it, or that stands behind a cell
    // which another sender is still filling. That sender will wake the thread again.
    while (!isHoldingEnough() && queuesHaveNews())
        for (SinkCell& queue : mQueues)
            for (std::optional<DueMessage> message; !isHoldingEnough() && (message = queue.take());)
                hold(std::move(*message));
    // Once the sink holds enough, nothing more is taken until some leave, so those taken must not wait for the rest.
    if (!isHoldingEnough() && !std::ranges::all_of(mQueues, &SinkCell::isEmpty))
        return;

    for (DueMessage& message : mTaken) {
        mWaiting.push_back(std::move(message));
        std::ranges::push_heap(mWaiting, leavesLater);
    }
    mTaken.clear();
    if (!wasHoldingEnough && isHoldingEnough() && mHoldingLog.admit())
        log_line(mLog,
                 "[sinks] WARNING: the sink to %s holds %zu messages (%zu bytes) that are not yet due; "
                 "more wait in its cells, and sends fail once those are full",
                 mTargetText.c_str(), mWaiting.size(), mHeldBytes);
}

std::optional<TimeTag> SinkRecord::drain(TimeTag now) {
    collect();
    while (!mWaiting.empty()) {
        const DueMessage& first = mWaiting.front();
        if (!timetag_is_due(first.key.time, now))
            return first.key.time;
        mTarget->deliver(first.bytes, first.key.time);
        mHeldBytes -= first.bytes.size();
        std::ranges::pop_heap(mWaiting, leavesLater);
        mWaiting.pop_back();
    }
    return {};
}

} // namespace zuzarader
