#include "zuzarader/sinks/sink_record.h"

#include "zuzarader/sinks/drain.h"

namespace zuzarader {
namespace {

bool leavesLater(const DueMessage& a, const DueMessage& b) { return b.key.before(a.key); }

} // namespace

SinkRecord::SinkRecord(SinkType type, std::string_view targetText, bool isGuest, std::unique_ptr<SinkTarget> target,
                       std::span<const SinkCellClass> classes)
    : mType(type),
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

bool SinkRecord::hasNews() const { return std::ranges::any_of(mQueues, &SinkCell::hasMessage); }

/// One sweep over the queues. True when it took anything.
bool SinkRecord::collect() {
    const size_t before = mWaiting.size();
    for (SinkCell& queue : mQueues) {
        while (auto message = queue.take()) {
            mWaiting.push_back(std::move(*message));
            std::ranges::push_heap(mWaiting, leavesLater);
        }
    }
    return mWaiting.size() != before;
}

std::optional<TimeTag> SinkRecord::drain(TimeTag now) {
    // A sweep may take a long message and miss the short one that was sent just before it.
    while (collect()) {
    }
    while (!mWaiting.empty()) {
        const DueMessage& first = mWaiting.front();
        if (!timetag_is_due(first.key.time, now))
            return first.key.time;
        mTarget->deliver(first.bytes, first.key.time);
        std::ranges::pop_heap(mWaiting, leavesLater);
        mWaiting.pop_back();
    }
    return {};
}

} // namespace zuzarader
