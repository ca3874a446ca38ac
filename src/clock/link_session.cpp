/*
 * Tempo and transport changes run both ways here: a control call commits to Link and writes the
 * record under `mRecordMutex`, and what Link reports comes back through its callbacks into the
 * same record. `OwnChanges` keeps a report waiting while own commits of that kind are still being
 * counted down. The audio path takes no mutex: it changes the record first and then commits the
 * result to Link. On a thread of its own, the watcher compares the two beats and moves the origin
 * when they have parted.
 */
#include "clock/link_session.h"

#include "core/core.h"
#include "core/shared_memory/metrics.h"
#include "platform/thread.h"
#include "platform/time.h"
#include "zuzarader/base/saturate.h"

#include <algorithm>
#include <cmath>
#include <condition_variable>
#include <utility>

namespace zelkor {
namespace {

using zuzarader::TimelineFlag;

constexpr double kQuantum = 4;
constexpr std::chrono::milliseconds kWatchPeriod(250);
constexpr double kSameTempo = 1e-6;
// At 120 BPM this is 2.5 ms. Smaller differences are left alone, so the origin is not rewritten
// for the jitter of reading two clocks.
constexpr double kToleratedBeats = 0.005;

double inLinkRange(double bpm) { return std::clamp(bpm, LinkNode::kLowestTempo, LinkNode::kHighestTempo); }

} // namespace

// `mPeerName` is declared before `mLink`, so it is already built when Link receives it.
LinkSession::LinkSession(std::function<void()> tick)
    : mPeerName(productName()), mLink(zuzarader::kDefaultTempo, mPeerName), mTick(std::move(tick)) {}

void LinkSession::startWatcher() {
    if (!mWatcher.joinable())
        mWatcher = std::jthread([this](std::stop_token stop) { watch(stop, mTick); });
}

LinkSession::~LinkSession() {
    // The watcher goes first, because its passes use Link and the record.
    stopWatcher();
    // Link still calls back while it shuts down.
    mLink.setTempoCallback([](double) {});
    mLink.setNumPeersCallback([](size_t) {});
    mLink.setStartStopCallback([](bool) {});
    // A task posted by `commitOwn` may still be waiting. With nothing held back it only counts
    // down, and no longer writes the record.
    const std::scoped_lock lock(mRecordMutex);
    mOwnTempos.heldBack = mOwnTransports.heldBack = nullptr;
}

void LinkSession::moveTimelineTo(TimelineRecord* record) {
    const std::scoped_lock lock(mRecordMutex);
    TimelineRecord& home = record ? *record : mOwnRecord;
    // The copy is complete before `mRecord` points to it, since the audio thread follows that
    // pointer without the mutex.
    home.store(timeline().loadWaiting());
    mRecord = &home;
}

void LinkSession::anchorTimeline() {
    const std::scoped_lock lock(mRecordMutex);
    if (timeline().loadWaiting().origin != 0)
        return;
    const TimePair now = timePair();
    timeline().setOrigin(now.ntpSeconds);
    timeline().setTransport(false, now.ntpSeconds);
    // Link's beat is put at 0 for the same moment. Otherwise `realignTimeline` would move the new
    // origin to wherever Link's beat stood.
    mLink.commit(LinkCaller::application, {.beat = 0}, now.hostMicros, kQuantum);
}

void LinkSession::setStartTime(double time) {
    const std::scoped_lock lock(mRecordMutex);
    timeline().setOrigin(time);
    timeline().setTransport(false, time);
}

void LinkSession::setTempo(double bpm, double time) {
    if (!std::isfinite(bpm))
        return;
    const std::scoped_lock lock(mRecordMutex);
    const TimePair now = timePair();
    const double when = time > 0 ? time : now.ntpSeconds;
    // The mutex is held from the commit to the write of the record, so a report on Link's thread
    // cannot come between them. A finite tempo outside the range is moved to its nearer end.
    commitOwn({.tempo = inLinkRange(bpm)}, now.hostTimeOf(when), mOwnTempos);
    setTimelineTempo(timeline(), inLinkRange(bpm), when);
}

void LinkSession::setIsPlaying(bool playing, double time) {
    const std::scoped_lock lock(mRecordMutex);
    // Link ignores a change that is stamped with the same microsecond as the last: a stop right after a start.
    const int64_t now = mLink.clockMicros();
    // The wait follows the reading of the stamp, so the next call is bound to get a later one.
    while (mLink.clockMicros() == now)
        platform::pauseProcessor();
    // Link gets the change stamped with `now`; `time` goes into the record.
    commitOwn({.playing = playing}, now, mOwnTransports);
    timeline().setTransport(playing, time);
}

// The caller holds `mRecordMutex`, which guards `own` against Link's thread. If 120 and then 130
// BPM are set in quick succession, `inFlight` is 2: the first task leaves 1 and writes nothing,
// and the second reaches 0 and runs whatever was held back last.
void LinkSession::commitOwn(const LinkChange& change, int64_t hostTime, OwnChanges& own) {
    ++own.inFlight;
    mLink.commit(LinkCaller::application, change, hostTime, kQuantum);
    mLink.post([this, &own] {
        const std::scoped_lock lock(mRecordMutex);
        // The exchange empties `heldBack`, so that one report is not written twice.
        if (--own.inFlight == 0 && own.heldBack)
            std::exchange(own.heldBack, nullptr)();
    });
}

// Needs `mRecordMutex`. A newer report replaces the one that waits, since only the latest state
// matters. With nothing in flight it is written at once; otherwise the last task of `commitOwn`
// writes it.
void LinkSession::OwnChanges::adopt(std::function<void()> writeRecord) {
    heldBack = std::move(writeRecord);
    if (inFlight == 0)
        std::exchange(heldBack, nullptr)();
}

ClockChange LinkSession::applyClockCommand(ClockCommand command, double time, double sampleRate) {
    // A tempo that is zero, negative or not finite is passed on as it is, so that the limits do
    // not turn it into a valid one.
    if (command.kind == ClockCommand::Kind::tempo && std::isfinite(command.value) && command.value > 0)
        command.value = inLinkRange(command.value);
    const ClockChange changed = applyCommandToTimeline(timeline(), command, time, sampleRate);

    // Read again after the command, so that Link is told what the record now holds. Just the field
    // that changed is set, and a result without a counterpart in Link returns before the commit.
    const TimelineRecord record = timeline().load();
    LinkChange change;
    switch (changed) {
    case kTempoChanged: change.tempo = record.tempo; break;
    case kBeatMoved: change.beat = record.beatAt(time); break;
    case kTransportChanged: change.playing = record.playing != 0; break;
    default: return changed;
    }
    mLink.commit(LinkCaller::audio, change, timePair().hostTimeOf(time), record.beatsPerBar());
    return changed;
}

void LinkSession::beatInfo(PerformanceMetrics& metrics, double quantum) const {
    const LinkReading link = mLink.read(LinkCaller::audio, mLink.clockMicros(), quantum);
    metrics.linkPeers.set(static_cast<uint32_t>(numPeers()));
    // Adding 0.5 rounds to the nearest thousandth: 119.9996 BPM becomes 120000.
    metrics.linkTempoMilli.set(saturate<uint32_t>(link.tempo * 1000 + 0.5));
    metrics.linkBeatCenti.set(saturate<uint32_t>(link.beat * 100));
    metrics.linkPhaseCenti.set(saturate<uint32_t>(link.phase * 100));
    metrics.linkPlaying.set(link.playing);
}

LinkVisibility LinkSession::visibility() const {
    if (!mLink.isEnabled())
        return LinkVisibility::off;
    return LinkNode::isLocalOnly() ? LinkVisibility::local : LinkVisibility::network;
}

void LinkSession::prepareDisable() {
    mLink.enable(false);
    // Posted, because the priority is changed by the thread that runs the function, and that must
    // be Link's.
    mLink.post(revertLinkThread);
}

void LinkSession::setLocalOnly(bool localOnly) { LinkNode::setLocalOnly(localOnly); }

void LinkSession::enableWithPriority() {
    mLink.enable(true);
    mLink.post(raiseLinkThread);
}

void LinkSession::raiseLinkThread() { platform::promoteThread(platform::ThreadUrgency::network); }

void LinkSession::revertLinkThread() { platform::demoteThread(); }

void LinkSession::setStartStopSync(bool on) {
    mLink.enableStartStopSync(on);
    timeline().setFlag(TimelineFlag::startStopSync, on);
}

std::vector<PeerInfo> LinkSession::peers() { return mLink.isEnabled() ? mLink.peers() : std::vector<PeerInfo>(); }

void LinkSession::setPeerName(std::string_view name) {
    if (name == mPeerName)
        return;
    mPeerName = name;
    mLink.setPeerName(mPeerName);
}

void LinkSession::setTempoChangedCallback(std::function<void(double bpm)> callback) {
    mLink.setTempoCallback([this, notify = std::move(callback)](double bpm) {
        onTempoChanged(bpm);
        if (notify)
            notify(bpm);
    });
}

void LinkSession::setNumPeersChangedCallback(std::function<void(size_t peers)> callback) {
    mLink.setNumPeersCallback([this, notify = std::move(callback)](size_t peers) {
        // New peers can bring another beat, so the origin is corrected now and not on the
        // watcher's next pass.
        realignTimeline();
        if (notify)
            notify(peers);
    });
}

void LinkSession::setStartStopChangedCallback(std::function<void(bool playing, double time)> callback) {
    mLink.setStartStopCallback([this, notify = std::move(callback)](bool playing) {
        const double time = onStartStopChanged(playing);
        if (notify)
            notify(playing, time);
    });
}

void LinkSession::onTempoChanged(double bpm) {
    const std::scoped_lock lock(mRecordMutex);
    mOwnTempos.adopt([this, bpm] {
        // The clocks and the beat are read when this runs, not when Link reports, because it may
        // have been held back in between.
        const TimePair now = timePair();
        const double beat = mLink.read(LinkCaller::application, now.hostMicros, kQuantum).beat;
        // Tempo and origin are written together. At beat 8 and 120 BPM, beat 0 was 8 * 60 / 120 =
        // 4 seconds ago.
        timeline().setGrid(bpm, now.ntpSeconds - beat * 60 / bpm);
    });
}

/// Returns when the change takes effect.
double LinkSession::onStartStopChanged(bool playing) {
    const std::scoped_lock lock(mRecordMutex);
    const TimePair now = timePair();
    const int64_t hostTime = mLink.read(LinkCaller::application, now.hostMicros, kQuantum).transportTime;
    // Link's time is carried over as a distance from now: 500000 microseconds ahead becomes
    // `ntpSeconds` + 0.5.
    const double time = (static_cast<double>(hostTime) - static_cast<double>(now.hostMicros)) * 1e-6 + now.ntpSeconds;
    // `time` is fixed here, so a write that is held back still records the moment Link gave.
    mOwnTransports.adopt([this, playing, time] { timeline().setTransport(playing, time); });
    return time;
}

void LinkSession::realignTimeline() {
    const std::scoped_lock lock(mRecordMutex);
    const TimelineRecord record = timeline().loadWaiting();
    if (!mLink.isEnabled() || record.origin == 0)
        return;
    const TimePair now = timePair();
    const LinkReading link = mLink.read(LinkCaller::application, now.hostMicros, kQuantum);
    // While the tempos differ, the origin is left to `onTempoChanged`, which sets both. An origin
    // worked out from the old tempo would be wrong under the new one.
    const bool tempoChangeIsComing = std::abs(link.tempo - record.tempo) > kSameTempo;
    // At 120 BPM, with Link at beat 8.01 and the record at 8.00, the origin moves 5 ms earlier.
    if (!tempoChangeIsComing && std::abs(link.beat - record.beatAt(now.ntpSeconds)) >= kToleratedBeats)
        timeline().setOrigin(now.ntpSeconds - link.beat * 60 / record.tempo);
}

void LinkSession::watch(std::stop_token stop, const std::function<void()>& tick) {
    // The mutex guards no data; the condition variable needs one. A stop request ends the wait at
    // once, and a timeout leads to another pass.
    std::mutex mutex;
    std::condition_variable_any stopped;
    std::unique_lock lock(mutex);
    while (!stopped.wait_for(lock, stop, kWatchPeriod, [&] { return stop.stop_requested(); })) {
        tick();
        realignTimeline();
    }
}

/// The wall clock is read between two readings of Link's. If the thread was interrupted there, it tries again.
LinkSession::TimePair LinkSession::timePair() const {
    constexpr int kAttempts = 4;
    constexpr int64_t kGoodSpanMicros = 20;

    TimePair best{};
    int64_t bestSpan = INT64_MAX;
    for (int attempt = 0; attempt < kAttempts && bestSpan > kGoodSpanMicros; ++attempt) {
        const int64_t before = mLink.clockMicros();
        const double wall = platform::wallSeconds();
        if (const int64_t span = mLink.clockMicros() - before; span < bestSpan) {
            // The wall clock is paired with the middle of the span, so the error is at most about
            // half of it. Readings of 1000 and 1012 give 1006, and a span of 12 ends the loop. If
            // no span is short enough, the shortest of the four attempts is used.
            best = {before + span / 2, wall};
            bestSpan = span;
        }
    }
    return best;
}

int64_t LinkSession::TimePair::hostTimeOf(double time) const {
    constexpr double kFarthestMicros = 1e16; // Three centuries: any time of a client's, yet no overflow inside Link.
    return hostMicros + saturate<int64_t>(std::clamp((time - ntpSeconds) * 1e6, -kFarthestMicros, kFarthestMicros));
}

} // namespace zelkor
