// The server's one clock: the time of the audio (`AudioClock`), the timelines that follow MIDI clock (`MidiClockIn`)
// and the Link timeline (`LinkSession`). Times are NTP seconds.
//
// The audio thread may call what `CoreClock` declares, and `applyCommand`. Any other thread may read timelines; the
// settings are for one control thread at a time.
#pragma once

#include "clock/audio_clock.h"
#include "clock/link_session.h"
#include "clock/midi_clock_in.h"

namespace zelkor {

using zuzarader::TimelineSnapshot;

class ZuzaraderClock final : public AudioClock, public MidiClockIn {
public:
    using LinkVisibility = zelkor::LinkVisibility;

    class LinkVisibilityListener {
    public:
        /// Before Link leaves its session.
        virtual void onVisibilityChanging(LinkVisibility next) = 0;
        virtual void onLinkEnabled() = 0;

    protected:
        ~LinkVisibilityListener() = default;
    };

    ZuzaraderClock();

    LinkSession& linkSession() { return mSession; }

    TimelineRecord& timeline() const { return mSession.timeline(); }

    /// Carries the timeline over into `record`, and gives it an origin if it has none.
    void useTimeline(TimelineRecord* record) override;
    /// Carries it back, before the arena goes.
    void useOwnTimeline() { mSession.moveTimelineTo(nullptr); }

    /// With `countsFrames`, time is a count of rendered frames. It starts at `startTime`, which is then also beat 0, or
    /// at the wall clock when that is 0.
    void setStartTime(bool countsFrames, double startTime);

    double tempo() const { return timeline().load().tempo; }
    void setTempo(double bpm, double time) { mSession.setTempo(bpm, time); }
    void setPlaying(bool playing, double time) { mSession.setIsPlaying(playing, time); }
    /// False, and no change, for what is not a meter.
    bool setMeter(int32_t numerator, int32_t denominator);

    /// `kTimelineBusy` when another writer was changing tempo or origin: the command is to be tried in a later block.
    ClockChange applyCommand(const ClockCommand& command, double time, double sampleRate) {
        return mSession.applyClockCommand(command, time, sampleRate);
    }

    /// An index that names no timeline gives the default one.
    TimelineSnapshot snapshot(int32_t index) const;
    /// The Link timeline, then those of the MIDI sources.
    std::vector<TimelineInfo> timelines() const;

    LinkVisibility visibility() const { return mSession.visibility(); }
    bool linkEnabled() const { return visibility() != LinkVisibility::off; }
    void setVisibility(LinkVisibility visibility);
    void setLinkAudioHost(LinkVisibilityListener* listener) { mListener = listener; }
    size_t peerCount() const { return mSession.numPeers(); }
    void setTempoChangedCallback(std::function<void(double bpm)> callback) {
        mSession.setTempoChangedCallback(std::move(callback));
    }
    void setNumPeersChangedCallback(std::function<void(size_t peers)> callback) {
        mSession.setNumPeersChangedCallback(std::move(callback));
    }
    void setStartStopChangedCallback(std::function<void(bool playing, double time)> callback) {
        mSession.setStartStopChangedCallback(std::move(callback));
    }
    void stopLinkWatcher() { mSession.stopWatcher(); }

    void publishStatus(PerformanceMetrics& metrics, double time, double quantum) override;
    void beatInfo(PerformanceMetrics& metrics, double quantum) override { mSession.beatInfo(metrics, quantum); }

private:
    LinkSession mSession;
    LinkVisibilityListener* mListener = nullptr;
};

} // namespace zelkor
