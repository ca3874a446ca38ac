/*
 * Holds timed packets in a store laid over one block of pages, each with its source in a small
 * cell beside it. Packets go in through store and come out through performDue, which asks
 * passesLateCheck about each one before performing it. Other threads only leave a flush request or
 * set the late limit.
 */
#include "core/timed_events.h"

namespace zelkor {

using namespace zuzarader;

static_assert(kBundleTag == 0xC0214F59 && kScheduledMessageTag == 0x933B5BDE);

void TimedEvents::build() {
    // A failed build leaves the store null, so a later call tries again.
    if (mStore)
        return;
    mMemory = platform::Pages(kShape.requiredBytes());
    mStore = zuzarader_schedule_build(mMemory.bytes(), kShape);
    if (!mStore)
        mOutbox.log(
            "FATAL: the scheduler could not be built (%u slots, %u byte pool). Nothing scheduled will ever fire.",
            kShape.slots, kShape.pool_bytes);
}

void TimedEvents::store(int32_t source, TimeTag time, uint32_t tag, Bytes packet) {
    if (void* cell = zuzarader_schedule_insert(mStore, time, tag, packet))
        storeLittle(cell, source);
    else
        coreCountTimedDrop();
}

void TimedEvents::clear() {
    // A flush that no block has taken was meant for these events, not for the next guest's.
    takeRequestedFlush();
    zuzarader_schedule_reset(mStore);
    coreSetTimedWaiting(0);
}

void TimedEvents::requestFlush() {
    // The published count drops to 0 at once, though the events stay until takeRequestedFlush runs
    // under the core's lock.
    metrics().timedWaiting.set(0);
    zuzarader_schedule_request_flush(mStore);
}

void TimedEvents::resetReports() {
    mTooLateCount = 0;
    mLateLog.reset();
}

void TimedEvents::coreSetTimedWaiting(uint32_t count) {
    metrics().timedWaiting.set(count);
    metrics().timedWaitingPeak.raiseTo(count);
}

bool TimedEvents::passesLateCheck(TimeTag time, const BlockSpan& block) {
    constexpr uint32_t kDropsPerLine = 64;
    constexpr double kLongestRecordedMs = 10000;

    if (timetag_is_immediate(time))
        return true;
    const int64_t lateness = timetag_difference(block.start, time);
    // Time tags count in units of 2^-32 seconds, so a difference of 2^31 is 500 ms. An event due
    // later than the block's start gives a negative figure and passes both tests below.
    const double latenessMs = static_cast<double>(lateness) * 0x1p-32 * 1000;
    PerformanceMetrics& figures = metrics();

    if (const uint32_t limit = mLateLimitMs; limit != 0 && latenessMs > limit) {
        figures.timedTooLate.add();
        // Logs the first drop, then the 65th and the 129th, while the metric counts each one.
        if (mTooLateCount++ % kDropsPerLine == 0)
            mOutbox.log("[schedule] a timed event %.0f ms late was dropped: the host allows %u ms", latenessMs, limit);
        return false;
    }

    // Lateness of up to one block is tolerated without a record. Beyond that the event is still
    // performed, but counted, with the recorded figure capped at 10000 ms.
    if (lateness > static_cast<int64_t>(block.duration)) {
        const uint32_t count = figures.lateEvents.add();
        const auto recorded = saturate<uint32_t>(std::min(latenessMs, kLongestRecordedMs));
        figures.worstLatenessMs.raiseTo(recorded);
        figures.lastLatenessMs.set(recorded);
        figures.lastLateBlock.set(figures.blocks.get());
        if (mLateLog.admit(block.logTime()))
            mOutbox.log("LATE: %.1fms (count=%u)", latenessMs, count);
    }
    return true;
}

} // namespace zelkor
