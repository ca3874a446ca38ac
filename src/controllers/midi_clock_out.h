// Has MIDI outputs follow a timeline: 24 ticks to the beat, and a start or a stop when its transport changes.
//
// The control drain works out the next tenth of a second and queues it. Each block hands what is nearly due to the
// sinks, which keep the exact time. `drain` and `wantsPass` are for the audio thread, and the rest for the control
// drain, or for any one thread once that has stopped.
#pragma once

#include "core/collaborators.h"
#include "zuzarader/clock/timeline.h"
#include "zuzarader/midi/message.h"
#include "zuzarader/sinks/sinks.h"

#include <functional>
#include <string>
#include <vector>

namespace zelkor {

class MidiClockOut final : public CoreMidiClockOut {
public:
    static constexpr uint32_t kMaxFollowers = 8;

    struct Follower {
        std::string port;
        std::string timeline; ///< As the client named it.
        int32_t index;
        zuzarader::SinkId sink; ///< 0 for a port that did not open, which is sent nothing.
        std::optional<int64_t> nextTick{};
        std::optional<bool> playing{};
    };

    using Timelines = std::function<zuzarader::TimelineSnapshot(int32_t index)>;

    explicit MidiClockOut(zuzarader::SinkService* sinks) : mSinks(sinks) {}

    /// The port's sink, which the first use adds. "" and "*" are every open output. 0 when the port does not open.
    zuzarader::SinkId sinkForPort(std::string_view port);

    /// Starts afresh for a port that follows already. False when there is no room for another.
    bool follow(std::string_view port, std::string_view timeline, int32_t index);
    void unfollow(std::string_view port);
    std::vector<Follower> followers() const;

    /// Also drops what is queued.
    void stopAll();

    /// 24 ticks, spread over `seconds` from `now`. A length that is negative or not finite sends none.
    void sendBeat(std::string_view port, double now, double seconds);

    void schedule(const Timelines& timelines, double now);
    void drain(double blockTime) override;
    bool needsEveryBlock() const override { return mHasFollowers || mRead != mWrite; }

    /// Whether it is time to wake the control drain for `schedule`. After every block would be needlessly often.
    bool wantsPass() const;

private:
    struct MidiClockEvent {
        double time;
        zuzarader::SinkId sink;
        zuzarader::MidiKind kind;
    };

    using Slot = std::optional<Follower>;

    Slot* find(std::string_view port);
    void plan(Follower& follower, const zuzarader::TimelineSnapshot& timeline, double now);
    void enqueue(const MidiClockEvent& event);
    void restart();
    void send(const MidiClockEvent& event);

    zuzarader::SinkService* const mSinks;
    std::array<Slot, kMaxFollowers> mFollowers;
    std::atomic<bool> mHasFollowers = false;

    std::vector<MidiClockEvent> mPlanned; ///< By the pass in progress.
    std::atomic<double> mLastPass = 0;
    std::atomic<double> mLastBlock = 0;
    double mLatestQueued = 0; ///< Nothing may be queued for an earlier time, since the ring is read in order.

    // The indices wrap with their type.
    std::array<MidiClockEvent, 256> mRing{};
    std::atomic<uint8_t> mWrite = 0;
    std::atomic<uint8_t> mRead = 0;
    std::atomic<bool> mFlush = false;
};

} // namespace zelkor
