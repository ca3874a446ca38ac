/*
 * Turns the running totals in the arena's metrics into log lines and periodic figures. For each
 * kind of drop, reportDrops passes a total to report, which logs the part not yet told and
 * remembers how far it got. countBlock runs on a different path: it updates the block count,
 * history and ring peaks for each block, and returns whether the slower figures are due. Both
 * reach the arena through the outbox.
 */
#include "core/block_reports.h"

#include "zuzarader/base/text.h"

namespace zelkor {
namespace {

// Adding half the divisor rounds to the nearest whole count: 48000 Hz with 128 frames gives 49920
// / 3840 = 13 blocks. The result is at least 1, because countBlock takes a remainder by it.
uint32_t blocksPerStatus(uint32_t rate, uint32_t frames) {
    return rate == 0 || frames == 0 ? 16 : std::max(1u, (rate + 15 * frames) / (30 * frames));
}

} // namespace

void BlockReports::reportDrops(const BlockSpan& block, bool hasScheduler) {
    const PerformanceMetrics& metrics = mOutbox.arena()->metrics;
    report(mTimedDrops, metrics.timedDropped.get(),
           hasScheduler ? "the scheduler is full" : "the scheduler was not built", block);
    report(mReplyDrops, metrics.repliesDropped.get(), "the reply ring buffer was full", block);
}

void BlockReports::report(DropReport& drops, uint32_t total, const char* reason, const BlockSpan& block) {
    // A total below what was reported means that the counter has started again, so all of it is
    // new.
    if (total < drops.reported)
        drops.reported = 0;
    // The limiter is asked only when there is something to tell, so blocks without new drops don't
    // use up its allowance.
    if (total == drops.reported || !drops.limiter.admit(block.logTime()))
        return;

    const uint32_t fresh = total - drops.reported;
    char line[160];
    // The total counts as reported only once the line found room. Otherwise the same drops remain
    // in the next line's figure, and the limiter is reset because nothing was logged.
    if (mOutbox.logIfRoom(formatInto(line, "ERROR: %u %s dropped: %s (%u since start)", fresh,
                                     fresh == 1 ? drops.singular : drops.plural, reason, total)))
        drops.reported = total;
    else
        drops.limiter.reset();
}

bool BlockReports::countBlock(const BlockSpan& block) {
    ZuzaraderArena& arena = *mOutbox.arena();
    PerformanceMetrics& metrics = arena.metrics;
    const uint32_t blocks = metrics.blocks.add();
    mHistory.record(arena.history, metrics, block.seconds);

    const bool statusIsDue = blocks % blocksPerStatus(metrics.sampleRate.get(), metrics.blockFrames.get()) == 0;
    const uint32_t used[] = {arena.inRing().usedBytes(), arena.outRing().usedBytes(), arena.nrtRing().usedBytes()};
    for (size_t ring = 0; ring < PerformanceMetrics::kRings; ++ring) {
        // Peaks are raised on each block, so a burst between two status blocks still shows.
        metrics.ringBytesPeak[ring].raiseTo(used[ring]);
        if (statusIsDue)
            metrics.ringBytes[ring].set(used[ring]);
    }
    return statusIsDue;
}

void BlockReports::reset() {
    for (DropReport* drops : {&mTimedDrops, &mReplyDrops}) {
        drops->reported = 0;
        drops->limiter.reset();
    }
}

} // namespace zelkor
