// Keeps the timeline record and the Link session in step, in both directions.
//
// The record counts in NTP seconds and Link in microseconds of a clock of its own. The two drift apart, so a watcher
// thread moves the record's origin back onto Link's beat four times a second. Link stays off the network until it is
// enabled, but its timeline and its callbacks work all the same.
//
// The audio thread may call `timeline`, `applyClockCommand` and `beatInfo`, which never wait. The rest is for one
// control thread at a time.
#pragma once

#include "clock/clock_command.h"
#include "clock/link/link_node.h"

#include <mutex>
#include <thread>

namespace zelkor {

struct PerformanceMetrics;

enum class LinkVisibility : int32_t { off, local, network };

class LinkSession {
public:
    /// Starts the watcher, which also calls `tick` on each of its passes.
    explicit LinkSession(std::function<void()> tick);
    ~LinkSession();

    void stopWatcher() { mWatcher = {}; }

    TimelineRecord& timeline() const { return *mRecord; }

    /// Moves the timeline into `record`; null is the session's own. The old one is not touched afterwards.
    void moveTimelineTo(TimelineRecord* record);

    /// Puts beat 0 here and now, unless the timeline has an origin.
    void anchorTimeline();

    /// Puts beat 0 at `time`, stopped, without telling Link.
    void setStartTime(double time);

    /// Limited to Link's range; one that is not finite changes nothing. The beat at `time` (0: now) stays where it is.
    void setTempo(double bpm, double time);
    void setIsPlaying(bool playing, double time);

    ClockChange applyClockCommand(ClockCommand command, double time, double sampleRate);
    void beatInfo(PerformanceMetrics& metrics, double quantum) const;

    LinkVisibility visibility() const;
    /// Leaves the session, and joins one again at the new visibility.
    void switchTo(LinkVisibility visibility);

    void setStartStopSync(bool on);
    bool isStartStopSyncEnabled() const { return mLink.isStartStopSyncEnabled(); }
    size_t numPeers() const { return mLink.numPeers(); }
    std::vector<PeerInfo> peers();

    const std::string& peerName() const { return mPeerName; }
    void setPeerName(std::string_view name);

    /// They run on Link's thread, after the record has been changed. Any may be empty.
    struct Callbacks {
        std::function<void(double bpm)> tempoChanged = {};
        std::function<void(size_t peers)> numPeersChanged = {};
        std::function<void(bool playing, double time)> startStopChanged = {};
    };

    /// From the first call on, the record follows Link. Waits for an old callback that is in progress.
    void setCallbacks(const Callbacks& callbacks);

    LinkAudioNetwork& linkAudio() { return mLink.audio(); }

private:
    /// The two clocks, read together.
    struct TimePair {
        int64_t hostMicros;
        double ntpSeconds;

        int64_t hostTimeOf(double time) const;
    };

    /// Our own changes of one kind that Link's thread has not finished with. Link echoes each, and the echo of one must
    /// not undo the next, so what Link reports meanwhile is held back until the last is through.
    struct OwnChanges {
        int inFlight = 0;
        std::function<void()> heldBack;

        void adopt(std::function<void()> writeRecord);
    };

    TimePair timePair() const;
    void commitOwn(const LinkChange& change, int64_t hostTime, OwnChanges& own);
    void onTempoChanged(double bpm);
    double onStartStopChanged(bool playing);
    void realignTimeline();
    void watch(std::stop_token stop, const std::function<void()>& tick);

    /// Orders the writers of the record that may wait, so that none mixes an old tempo with a new origin.
    std::mutex mRecordMutex;
    TimelineRecord mOwnRecord;
    std::atomic<TimelineRecord*> mRecord = &mOwnRecord;
    OwnChanges mOwnTempos;
    OwnChanges mOwnTransports;

    std::string mPeerName;
    LinkNode mLink;
    std::jthread mWatcher;
};

} // namespace zelkor
