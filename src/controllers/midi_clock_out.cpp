/*
 * Turns the state of timelines into MIDI clock bytes. `schedule` has `plan` collect each
 * follower's starts, stops and ticks, sorts them by time and queues them in a ring, from which
 * `drain` hands events to the sinks shortly before they are due. The control side moves only
 * `mWrite` and the audio side only `mRead`. `restart` cannot empty the ring itself: it raises
 * `mFlush`, and nothing is queued until `drain` has lowered it, since it would be thrown away with
 * the rest.
 */
#include "controllers/midi_clock_out.h"

#include "zuzarader/midi/osc_forms.h"

#include <cmath>
#include <utility>

namespace zelkor {

using namespace zuzarader;

namespace {

// In seconds.
constexpr double kLookahead = 0.1;
constexpr double kPassPeriod = 0.02;
constexpr double kHandOverLead = 0.01;

constexpr uint32_t kMaxTicksPerPass = 32;

} // namespace

SinkId MidiClockOut::sinkForPort(std::string_view port) {
    return findOrAddSink(mSinks, SinkType::midi, port.empty() ? kEveryMidiPort : port);
}

// A port that follows already keeps its slot, but gets a new `Follower` with no `nextTick` and no
// `playing`.
bool MidiClockOut::follow(std::string_view port, std::string_view timeline, int32_t index) {
    Slot* slot = find(port);
    if (!slot)
        slot = std::ranges::find(mFollowers, false, &Slot::has_value);
    if (slot == mFollowers.end())
        return false;
    *slot = Follower{std::string(port), std::string(timeline), index, sinkForPort(port)};
    mHasFollowers = true;
    return true;
}

void MidiClockOut::unfollow(std::string_view port) {
    if (Slot* slot = find(port))
        slot->reset();
    mHasFollowers = std::ranges::any_of(mFollowers, &Slot::has_value);
}

std::vector<MidiClockOut::Follower> MidiClockOut::followers() const {
    std::vector<Follower> list;
    for (const Slot& slot : mFollowers)
        if (slot)
            list.push_back(*slot);
    return list;
}

void MidiClockOut::stopAll() {
    mFollowers.fill({});
    mHasFollowers = false;
    restart();
}

// Goes straight to the sinks, not through the ring. Over 0.48 seconds the ticks lie 0.02 apart and
// the last is at `now` + 0.46, which leaves the next beat's place free.
void MidiClockOut::sendBeat(std::string_view port, double now, double seconds) {
    if (!std::isfinite(seconds) || seconds < 0)
        return;
    const SinkId sink = sinkForPort(port);
    for (int32_t tick = 0; tick < kTicksPerBeat; ++tick)
        send({now + tick * seconds / kTicksPerBeat, sink, MidiKind::clock});
}

void MidiClockOut::schedule(const Timelines& timelines, double now) {
    if (!mHasFollowers)
        return;
    // When the clock is set back, what is queued would hold up everything else until its time came round again.
    if (now < mLastPass.exchange(now) - kLookahead)
        restart();
    if (mFlush)
        return;

    mPlanned.clear();
    for (Slot& follower : mFollowers)
        if (follower && follower->sink != 0)
            plan(*follower, timelines(follower->index), now);
    // Stable, so that a start stays ahead of the tick that shares its time.
    std::ranges::stable_sort(mPlanned, {}, &MidiClockEvent::time);
    for (const MidiClockEvent& event : mPlanned)
        enqueue(event);
}

void MidiClockOut::drain(double blockTime) {
    mLastBlock.store(blockTime, std::memory_order_relaxed);
    if (mFlush) {
        mRead = mWrite.load();
        mFlush = false;
    }
    for (; mRead != mWrite && mRing[mRead].time <= blockTime + kHandOverLead; ++mRead)
        send(mRing[mRead]);
}

// The absolute difference also asks for a pass when block time has jumped back behind the last
// pass.
bool MidiClockOut::wantsPass() const { return mHasFollowers && std::abs(mLastBlock - mLastPass) >= kPassPeriod; }

MidiClockOut::Slot* MidiClockOut::find(std::string_view port) {
    Slot* found = std::ranges::find_if(mFollowers, [&](const Slot& slot) { return slot && slot->port == port; });
    return found != mFollowers.end() ? found : nullptr;
}

void MidiClockOut::plan(Follower& follower, const TimelineSnapshot& timeline, double now) {
    const auto add = [&](MidiKind kind, double time) {
        mPlanned.push_back({std::max(mLatestQueued, time), follower.sink, kind});
    };
    // An empty `playing` equals neither true nor false, so the first pass only notes the
    // transport's state, and only later changes add a start or a stop.
    if (std::exchange(follower.playing, timeline.playing) == !timeline.playing)
        add(timeline.playing ? MidiKind::start : MidiKind::stop,
            timeline.transportTime != 0 ? timeline.transportTime : now);

    const TickWindow ticks =
        zuzarader_clock_tick_window(timeline, follower.nextTick, mLatestQueued, now, kLookahead, kMaxTicksPerPass);
    for (uint32_t i = 0; i < ticks.count; ++i)
        add(MidiKind::clock, zuzarader_clock_tick_time(timeline, ticks.first + i));
    // Unsigned, because an absurd tempo saturates the tick numbers.
    follower.nextTick = static_cast<int64_t>(static_cast<uint64_t>(ticks.first) + ticks.count);
}

void MidiClockOut::enqueue(const MidiClockEvent& event) {
    mLatestQueued = std::max(mLatestQueued, event.time);
    // One place stays empty, so that a full ring differs from an empty one: with `mRead` at 0 and
    // `mWrite` at 255, the sum wraps to 0 and the event is dropped.
    if (static_cast<uint8_t>(mWrite + 1) == mRead)
        return;
    mRing[mWrite] = event;
    ++mWrite;
}

// Keeps `playing`, so that no start or stop is repeated. With `mLatestQueued` at 0, `plan` no
// longer lifts times to the old latest one.
void MidiClockOut::restart() {
    for (Slot& follower : mFollowers)
        if (follower)
            follower->nextTick.reset();
    mLatestQueued = 0;
    mFlush = true;
}

void MidiClockOut::send(const MidiClockEvent& event) {
    const uint8_t status[] = {static_cast<uint8_t>(event.kind)};
    zuzarader_sinks_send(mSinks, event.sink, status, timetag_from_seconds(event.time));
}

} // namespace zelkor
