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

void SinkRecord::collect() {
    // A sweep may take a long message and miss a short one that was sent just before it, or that stands behind a cell
    // which another sender is still filling. That sender will wake the thread again.
    do {
        for (SinkCell& queue : mQueues)
            while (auto message = queue.take())
                mTaken.push_back(std::move(*message));
    } while (hasNews());
    if (!std::ranges::all_of(mQueues, &SinkCell::isEmpty))
        return;

    for (DueMessage& message : mTaken) {
        mWaiting.push_back(std::move(message));
        std::ranges::push_heap(mWaiting, leavesLater);
    }
    mTaken.clear();
}

std::optional<TimeTag> SinkRecord::drain(TimeTag now) {
    collect();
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
