// Keeps bundles and scheduled messages until the block in which they fall due, and accounts for the late ones.
//
// For the thread that holds the core's lock, except where a comment says otherwise. Only `build` allocates.
#pragma once

#include "core/outbox.h"
#include "core/route_table.h"
#include "platform/pages.h"
#include "zuzarader/base/rate_limiter.h"
#include "zuzarader/base/saturate.h"
#include "zuzarader/schedule/schedule.h"

namespace zelkor {

/// The tag under which events of that name are kept and flushed: its FNV-1a hash, and never 0.
constexpr uint32_t eventTag(std::string_view name) {
    uint32_t hash = 2166136261;
    for (const char character : name)
        hash = (hash ^ static_cast<uint8_t>(character)) * 16777619;
    return hash == 0 ? 1 : hash;
}

inline constexpr uint32_t kBundleTag = eventTag("synth");
inline constexpr uint32_t kScheduledMessageTag = eventTag("default");

/// The stretch of time that a block covers.
struct BlockSpan {
    double seconds; ///< Its start, in NTP seconds.
    zuzarader::TimeTag start;
    zuzarader::TimeTag duration;

    /// Its start, for limiting log lines by the audio's time rather than the machine's.
    std::chrono::nanoseconds logTime() const { return std::chrono::nanoseconds(saturate<int64_t>(seconds * 1e9)); }
};

class TimedEvents {
public:
    static constexpr zuzarader::ScheduleShape kShape{
        .slots = 512, .pool_bytes = 524288, .cell_bytes = sizeof(int32_t), .align = alignof(int32_t)};

    explicit TimedEvents(Outbox& outbox) : mOutbox(outbox) {}

    /// Does nothing once it has worked. Without a store, every event is dropped and counted.
    void build();
    bool isBuilt() const { return mStore != nullptr; }
    bool holdsAny() const { return mStore && zuzarader_schedule_count(mStore) != 0; }

    /// Copies the packet, or counts it as dropped.
    void store(int32_t source, zuzarader::TimeTag time, uint32_t tag, Bytes packet);
    void flush(uint32_t tag) { zuzarader_schedule_flush(mStore, tag); }
    void clear();

    // Any thread.
    void requestFlush();
    void setLateLimit(uint32_t milliseconds) { mLateLimitMs = milliseconds; }

    void takeRequestedFlush() { zuzarader_schedule_take_flush(mStore); }
    void resetReports();

    /// An event that no store took.
    void coreCountTimedDrop() { metrics().timedDropped.add(); }
    /// The events that wait, and the most that ever did.
    void coreSetTimedWaiting(uint32_t count);

    /// Calls `perform(call, packet)` for each event that is due by the block's end and is not too late.
    template <class Perform>
    void performDue(const BlockSpan& block, Perform perform) {
        while (const auto due = zuzarader_schedule_take_due(mStore, block.start + block.duration)) {
            if (passesLateCheck(due->time, block))
                perform(DrainCallCtx{loadLittle<int32_t>(due->cell), due->time, block.start}, due->payload);
            zuzarader_schedule_release(mStore, due->slot);
        }
        coreSetTimedWaiting(zuzarader_schedule_count(mStore));
    }

private:
    bool passesLateCheck(zuzarader::TimeTag time, const BlockSpan& block);
    PerformanceMetrics& metrics() const { return mOutbox.arena()->metrics; }

    Outbox& mOutbox;
    platform::Pages mMemory;
    zuzarader::ScheduleStore* mStore = nullptr;
    std::atomic<uint32_t> mLateLimitMs = 0;
    uint32_t mTooLateCount = 0;
    RateLimiter mLateLog = RateLimiter::oncePer(std::chrono::seconds(1));
};

} // namespace zelkor
