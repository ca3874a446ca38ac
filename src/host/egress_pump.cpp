/*
 * Carries items from the engine's egress rings to the client. The pump's own thread in `run` and a
 * caller of `deliverHere` both end in `readAndDeliver`, and `mReading` admits one of them at a
 * time, so that log lines and replies leave in the order in which they were read.
 */
#include "host/egress_pump.h"

#include "core/core_log.h"
#include "platform/thread.h"
#include "zuzarader/handle/core.h"

namespace zelkor {
namespace {

constexpr size_t kItemsPerRead = 64;

/// The engine is still running, and may write for ever faster than the client reads.
constexpr std::chrono::seconds kLastDrainLimit{1};

} // namespace

EgressPump::EgressPump(ClientBoundary* boundary, IOscTransport& transport, DebugLine debugLine)
    : mBoundary(boundary), mTransport(transport), mDebugLine(std::move(debugLine)) {
    if (boundaryCore(boundary))
        mThread = std::thread(&EgressPump::run, this);
}

EgressPump::~EgressPump() {
    if (!mThread.joinable())
        return;
    // Set before the bell rings, so that the thread it wakes finds the flag and leaves its loop.
    mStopping = true;
    zuzarader_core_notify(boundaryCore(mBoundary));
    mThread.join();
}

void EgressPump::run() {
    platform::setThreadName("cw-egress");
    zuzarader::WaitCell& doorbell = *zuzarader_core_doorbell(boundaryCore(mBoundary));
    // The bell is read before the rings. If it rings after they were found empty, `value` no
    // longer equals `rung`, so the wait returns at once and the new item is not left lying.
    for (uint32_t rung = doorbell.value; !mStopping; rung = doorbell.value)
        if (!deliverBatch())
            wait_while(doorbell, rung);

    const auto limit = platform::MonotonicClock::now() + kLastDrainLimit;
    while (deliverBatch() && platform::MonotonicClock::now() < limit) {
    }
}

bool EgressPump::deliverHere() {
    const std::unique_lock reading(mReading, std::try_to_lock);
    if (!reading)
        return false;
    while (readAndDeliver()) {
    }
    return true;
}

bool EgressPump::deliverBatch() {
    const std::lock_guard reading(mReading);
    return readAndDeliver();
}

bool EgressPump::readAndDeliver() {
    EgressItem items[kItemsPerRead];
    const size_t count = boundaryReadEgress(mBoundary, items);
    // The replies between two log lines go out together.
    const std::span<const EgressItem> read(items, count);
    size_t run = 0;
    const auto sendRun = [&](size_t end) {
        if (const size_t lost = mTransport.sendAll(read.subspan(run, end - run)))
            boundaryNoteUndelivered(mBoundary, static_cast<uint32_t>(lost));
    };
    for (size_t i = 0; i < count; ++i)
        if (const std::optional<std::string_view> line = logLineOf(read[i].message)) {
            // For reply, reply, log, reply: this sends items 0 and 1, `run` becomes 3, and the
            // last `sendRun` takes item 3.
            sendRun(i);
            mDebugLine(*line);
            run = i + 1;
        }
    sendRun(count);
    return count > 0;
}

} // namespace zelkor
