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
    /// `tick` runs on each pass of the watcher, from `startWatcher` on.
    explicit LinkSession(std::function<void()> tick);
    ~LinkSession();

    /// A second call does nothing while the watcher runs.
    void startWatcher();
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
    /// Leaves the session, and lets Link's thread go back to the priority it had.
    void prepareDisable();
    /// Only while Link is off: its next scan of the interfaces sees the change.
    void setLocalOnly(bool localOnly);
    /// Joins a session, with Link's thread raised to the priority of network work.
    void enableWithPriority();

    void setStartStopSync(bool on);
    bool isStartStopSyncEnabled() const { return mLink.isStartStopSyncEnabled(); }
    size_t numPeers() const { return mLink.numPeers(); }
    std::vector<PeerInfo> peers();

    const std::string& peerName() const { return mPeerName; }
    void setPeerName(std::string_view name);

    // These run on Link's thread, after the record has been changed, and may be empty. From the first call of each on,
    // the record follows that kind of change of Link's. Each waits for an old callback that is in progress.
    void setTempoChangedCallback(std::function<void(double bpm)> callback);
    void setNumPeersChangedCallback(std::function<void(size_t peers)> callback);
    void setStartStopChangedCallback(std::function<void(bool playing, double time)> callback);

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
    static void raiseLinkThread();
    static void revertLinkThread();
    void watch(std::stop_token stop, const std::function<void()>& tick);

    /// Orders the writers of the record that may wait, so that none mixes an old tempo with a new origin.
    std::mutex mRecordMutex;
    TimelineRecord mOwnRecord;
    std::atomic<TimelineRecord*> mRecord = &mOwnRecord;
    OwnChanges mOwnTempos;
    OwnChanges mOwnTransports;

    std::string mPeerName;
    LinkNode mLink;
    const std::function<void()> mTick;
    std::jthread mWatcher;
};

} // namespace zelkor
