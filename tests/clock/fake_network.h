// A Link Audio network inside the test. Its session is at 120 bpm, with beat 0 at host time 0. The test plays the
// peers.
#pragma once

#include "clock/link/link_audio_network.h"

#include <algorithm>
#include <atomic>
#include <map>
#include <mutex>

namespace zelkor::test {

// Network and timeline in one object, so a captured timeline is no snapshot: it shows later
// changes of `session` too.
class FakeNetwork : public LinkAudioNetwork, public LinkAudioTimeline {
public:
    static constexpr double kTempo = 120;
    static constexpr double kBeatOffset = 8; ///< From the session's beats to the local ones.

    struct Commit {
        std::vector<int16_t> samples;
        size_t channels;
        int64_t hostTime;
    };

    /// Adds a channel whose id is `number`, in place of any of that name.
    void announce(const std::string& name, uint8_t number) {
        std::erase_if(mChannels, [&](const ChannelInfo& channel) { return channel.name == name; });
        mChannels.push_back({{number}, name, {0xab, 1}, "peer"});
    }

    /// The stamp of a buffer that a peer rendered for `seconds` of host time.
    LinkAudioBufferInfo stamp(double seconds, size_t frames, size_t channels, uint32_t rate, uint64_t count) const {
        // The beat is the session's own, so the offset comes off: 10 s is local beat 20 and
        // session beat 12.
        return {channels, frames, rate, count, seconds * kTempo / 60 - kBeatOffset, kTempo, session};
    }

    /// False when nobody listens.
    bool deliver(uint8_t channel, const LinkAudioBufferInfo& info, std::span<const int16_t> samples) {
        // Held while the receiver runs, so a receiver must not subscribe or drop an inlet: the
        // mutex is not recursive.
        const std::scoped_lock lock(mMutex);
        const auto receiver = mReceivers.find(channel);
        if (receiver != mReceivers.end())
            receiver->second(info, samples);
        return receiver != mReceivers.end();
    }

    bool hasAudio() const override { return true; }
    int64_t clockMicros() const override { return now; }
    std::vector<ChannelInfo> channels() const override { return mChannels; }
    const LinkAudioTimeline* captureTimeline() override { return this; }

    std::unique_ptr<LinkAudioOutlet> publish(const std::string& name, size_t maxSamples) override {
        return std::make_unique<Outlet>(*this, name, maxSamples);
    }

    std::unique_ptr<LinkAudioInlet> subscribe(const LinkId& channel, Receiver receiver) override {
        const std::scoped_lock lock(mMutex);
        // The first byte of the id is the whole key, as announce() sets no other. A new
        // subscription to a channel replaces the receiver of the earlier one.
        mReceivers[channel[0]] = std::move(receiver);
        return std::make_unique<Inlet>(*this, channel[0]);
    }

    double tempo() const override { return kTempo; }

    // Host time is in microseconds: 500000 is beat 1.
    double beatAtTime(int64_t hostTime, double) const override { return static_cast<double>(hostTime) * kTempo / 60e6; }

    std::optional<double> beatOffset(const LinkId& sessionId, double) const override {
        return sessionId == session ? std::optional(kBeatOffset) : std::nullopt;
    }

    // Moves only when the test moves it. Atomic, so that other threads may read it meanwhile.
    std::atomic<int64_t> now = 1;
    LinkId session{1};
    // The names of the outlets that exist now, in the order of their creation.
    std::vector<std::string> published;
    std::vector<Commit> commits;

private:
    struct Outlet : LinkAudioOutlet {
        Outlet(FakeNetwork& network, std::string name, size_t room) : network(network), name(name), room(room) {
            network.published.push_back(name);
        }

        // Erasing needs a found entry, so a test must not take names out of `published` while
        // their outlet lives.
        ~Outlet() override { network.published.erase(std::ranges::find(network.published, name)); }

        std::span<int16_t> acquire(size_t count) override {
            // A request beyond the room gets an empty span, not a shorter one.
            samples.resize(count <= room ? count : 0);
            return samples;
        }

        void commit(size_t, size_t channels, uint32_t, int64_t hostTime, double) override {
            // Copies all the samples last acquired, whatever frame count the caller passes.
            network.commits.push_back({samples, channels, hostTime});
        }

        FakeNetwork& network;
        std::string name;
        size_t room;
        std::vector<int16_t> samples;
    };

    struct Inlet : LinkAudioInlet {
        Inlet(FakeNetwork& network, uint8_t channel) : network(network), channel(channel) {}

        ~Inlet() override {
            // Waits for a delivery in progress, so the receiver is not running once the inlet is
            // gone.
            const std::scoped_lock lock(network.mMutex);
            network.mReceivers.erase(channel);
        }

        FakeNetwork& network;
        uint8_t channel;
    };

    std::vector<ChannelInfo> mChannels;
    // Guards mReceivers alone.
    std::mutex mMutex;
    std::map<uint8_t, Receiver> mReceivers;
};

} // namespace zelkor::test
