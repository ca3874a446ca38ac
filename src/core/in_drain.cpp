/*
 * Each block, `run` takes up to 32 frames from the IN ring and hands each to `take`, which either
 * refuses it with an error or passes it to `performOrSchedule`, where it is dispatched to the
 * backend or stored for its time. Sequence numbers are followed along the way to count lost
 * messages. A rebuild marks what is already in the ring through `coreRecordRefusal`, which also
 * makes the next run that finds a frame forget the last sequence number.
 */
#include "core/in_drain.h"

#include "core/core_state.h"
#include "core/verbs.h"

namespace zelkor {
namespace {

using namespace zuzarader;

/// So that a flood of commands cannot overrun the block.
constexpr uint32_t kMessagesPerBlock = 32;
// The time tag that OSC reserves for "immediately", so a plain message is dispatched without being
// stored.
constexpr TimeTag kNow = 1;

} // namespace

void InDrain::run() {
    ZuzaraderArena& arena = mState.arena();
    ByteRing ring = arena.inRing();
    if (ring.empty())
        return;
    // After the check for an empty ring, so that the request stays pending until there is a frame
    // to start counting from.
    if (mForgetSequence.exchange(false))
        mSequences.forget();

    mMissing = 0;
    const DrainResult result = ring.drain([this](const RingMessage& frame) { return take(frame); }, kMessagesPerBlock);
    if (result.frames != 0) {
        arena.metrics.messagesHandled.add(result.frames);
        noteInDrainLog();
    }
    if (mMissing != 0) {
        const uint32_t total = arena.metrics.messagesMissing.add(mMissing);
        if (mGapLog.admit())
            mState.outbox.log("WARNING: IN sequence gap: %u message(s) missing (total %u)", mMissing, total);
    }
    if (result.corrupt())
        reportCorruption(result);
}

ZuzaraderDrainVerdict InDrain::take(const RingMessage& frame) {
    if (!frame.payload.empty()) {
        const RefusalMark noInstance{0, mState.arena().header.guestGeneration(), "no instance"};
        // A recorded mark goes before "no instance", so the client hears "rebuilding" and the
        // generation that its packet was meant for.
        const RefusalMark* refusal = mRefusals.pruneRefusals(frame.sequence);
        if (!refusal && !mState.guest)
            refusal = &noInstance;

        if (!refusal || isControlVerb(frame.payload))
            performOrSchedule(frame.source, frame.payload);
        else if (!mState.outbox.coreSendErrorIfRoom(frame.source, frame.payload, refusal->reason, refusal->generation))
            return ZuzaraderDrainVerdict::HeldBack;
    }
    // A frame that is held back does not get here, so its sequence number is noted only once it is
    // consumed.
    mMissing += mSequences.missingBefore(frame.sequence);
    return ZuzaraderDrainVerdict::Consumed;
}

void InDrain::performOrSchedule(int32_t source, Bytes packet) {
    ScheduleMessage event{kNow, packet};
    uint32_t tag = kBundleTag;
    bool isStored = true;

    if (zuzarader_schedule_is_bundle(packet)) {
        event.time = zuzarader_schedule_bundle_time(packet);
        // An engine that schedules bundles itself gets the bundle now, along with its time.
        isStored = !engine::EngineCore_Info().schedulesBundles;
    } else if (verbOf(packet) == "schedule") {
        const auto parsed = zuzarader_schedule_parse(packet);
        if (!parsed) {
            mState.timed.coreCountTimedDrop();
            return mState.outbox.coreSendError(source, packet, "malformed");
        }
        event = *parsed;
        tag = kScheduledMessageTag;
    }

    if (isStored && !timetag_is_immediate(event.time))
        mState.timed.store(source, event.time, tag, event.payload);
    else
        mState.dispatchToBackend({source, event.time, mState.outbox.blockTag()}, event.payload);
}

void InDrain::noteInDrainLog() {
    DrainLog& log = mState.arena().drainLog;
    const uint64_t count = log.count.load(std::memory_order_relaxed);
    // Written before the release store of the count, so that a reader who acquires the count finds
    // this entry in place.
    log.entries[count % DrainLog::kEntries] = {mSequences.last(), 0, mState.outbox.blockTag()};
    log.count.store(count + 1, std::memory_order_release);
}

void InDrain::reportCorruption(const DrainResult& result) {
    ZuzaraderArena& arena = mState.arena();
    arena.metrics.messagesRefused.add();
    if (result.end == DrainEnd::badLength)
        arena.control.raise(ControlFlag::badInLength);
    if (!mCorruptionLog.admit())
        return;
    const char* const fault = result.end == DrainEnd::badCursor  ? "bad cursor"
                              : result.end == DrainEnd::badMagic ? "bad magic"
                                                                 : "bad length";
    mState.outbox.log("ERROR: IN ring corrupt (%s): head=%d tail=%d - pending region dropped", fault,
                      static_cast<int>(result.write), static_cast<int>(result.read));
}

void InDrain::coreRecordRefusal(uint32_t generation) {
    ControlBlock& control = mState.arena().control;
    // Keeps writers out between reading the last sequence number and recording the mark.
    const std::lock_guard lock(control.inLock);
    mRefusals.record({control.inSequence.load(), generation, "rebuilding"});
    mForgetSequence = true;
}

void InDrain::startAfresh() {
    mForgetSequence = true;
    mGapLog.reset();
    mCorruptionLog.reset();
}

void InDrain::reset() {
    startAfresh();
    mRefusals.clear();
}

} // namespace zelkor
