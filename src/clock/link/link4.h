// What differs in Link 4: Link Audio behind our own interface. Only link_node.cpp includes this.
#pragma once

// Link picks its controller by which of its headers it sees first, so the scan is replaced ahead of both.
#include "clock/link/link_internals.h"
#include "clock/link/link_node.h"

// g++ 12 warns -Wuninitialized inside Link's audio buffers once they are inlined here, where -isystem no longer
// quiets it.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wuninitialized"
#include <ableton/LinkAudio.hpp>
#pragma GCC diagnostic pop

namespace zelkor {

// Puts `ableton::LinkAudio` behind the `LinkAudioNetwork` interface. Outlets keep a reference to
// `link`, so they must be destroyed before this object.
class LinkBinding : public LinkAudioNetwork {
public:
    static constexpr bool kHasAudio = true;

    LinkBinding(double tempo, const std::string& peerName) : link(tempo, peerName) {}

    void enableAudio(bool on) { link.enableLinkAudio(on); }
    void setPeerName(const std::string& name) { link.setPeerName(name); }

    static void describe(const ableton::link::PeerState& peer, PeerInfo& info) {
        info.address = peer.measurementEndpoint.address().to_string();
        info.port = peer.measurementEndpoint.port();
        // Not every peer has an audio endpoint. Without one, the audio fields of `info` are left
        // as the caller had them.
        if (peer.audioEndpoint) {
            info.audioAddress = peer.audioEndpoint->address().to_string();
            info.audioPort = peer.audioEndpoint->port();
        }
    }

    bool hasAudio() const override { return true; }
    int64_t clockMicros() const override { return link.clock().micros().count(); }

    std::vector<ChannelInfo> channels() const override {
        std::vector<ChannelInfo> list;
        for (const auto& channel : link.channels())
            list.push_back({channel.id, channel.name, channel.peerId, channel.peerName});
        return list;
    }

    std::unique_ptr<LinkAudioOutlet> publish(const std::string& name, size_t maxSamples) override {
        return std::make_unique<Outlet>(link, name, maxSamples);
    }

    std::unique_ptr<LinkAudioInlet> subscribe(const LinkId& channel, Receiver receiver) override {
        return std::make_unique<Inlet>(link, channel, std::move(receiver));
    }

    // Each capture replaces the one before in `mTimeline`, which ends the earlier result. It uses
    // Link's application-side capture, which is not meant for the audio thread.
    const LinkAudioTimeline* captureTimeline() override { return &mTimeline.emplace(link.captureAppSessionState()); }

    ableton::LinkAudio link;

private:
    using SessionState = ableton::LinkAudio::SessionState;
    using Received = ableton::LinkAudioSource::BufferHandle;

    // Holds its own copy of the session state, so tempo, beats and offsets read from one capture
    // agree with each other even if the session changes meanwhile.
    class Timeline : public LinkAudioTimeline {
    public:
        explicit Timeline(const SessionState& state) : mState(state) {}

        double tempo() const override { return mState.tempo(); }

        double beatAtTime(int64_t hostTime, double quantum) const override {
            return mState.beatAtTime(std::chrono::microseconds(hostTime), quantum);
        }

        std::optional<double> beatOffset(const LinkId& sessionId, double quantum) const override {
            // Asks Link where a buffer stamped with session beat 0 would begin locally. That
            // answer is the offset itself: if it is 8, a buffer at session beat 3.5 belongs at
            // local beat 11.5.
            Received::Info atBeatZero{};
            atBeatZero.sessionId = ableton::SessionId(sessionId);
            return atBeatZero.beginBeats(mState, quantum);
        }

    private:
        SessionState mState;
    };

    class Outlet : public LinkAudioOutlet {
    public:
        Outlet(ableton::LinkAudio& link, const std::string& name, size_t maxSamples)
            : mLink(link), mSink(link, name, maxSamples) {}

        std::span<int16_t> acquire(size_t samples) override {
            // `emplace` first lets go of any buffer that was acquired but never committed. The
            // handle tests false when Link has no buffer to give.
            if (const auto& buffer = mBuffer.emplace(mSink); buffer && samples <= buffer.maxNumSamples)
                return {buffer.samples, samples};
            // Nothing is held after a failure, so `commit` must not follow an empty result: it
            // uses `mBuffer` unchecked.
            mBuffer.reset();
            return {};
        }

        void commit(size_t frames, size_t channels, uint32_t sampleRate, int64_t hostTime, double quantum) override {
            // The beat is computed from the same state that is handed to Link with the buffer, so
            // the two cannot disagree. This is Link's capture for the audio thread.
            const SessionState state = mLink.captureAudioSessionState();
            const double beat = state.beatAtTime(std::chrono::microseconds(hostTime), quantum);
            mBuffer->commit(state, beat, quantum, frames, channels, sampleRate);
            // Gives the handle back, so each `commit` needs an `acquire` of its own.
            mBuffer.reset();
        }

    private:
        ableton::LinkAudio& mLink;
        ableton::LinkAudioSink mSink;
        std::optional<ableton::LinkAudioSink::BufferHandle> mBuffer;
    };

    class Inlet : public LinkAudioInlet {
    public:
        Inlet(ableton::LinkAudio& link, const LinkId& channel, Receiver receiver)
            : mSource(link, ableton::ChannelId(channel), [receiver = std::move(receiver)](Received buffer) {
                  const Received::Info& info = buffer.info;
                  // The span points into Link's buffer and is not a copy, so a receiver must copy
                  // what it wants to keep. Its length counts samples, not frames: 256 frames of 2
                  // channels make 512.
                  receiver({info.numChannels, info.numFrames, info.sampleRate, info.count, info.sessionBeatTime,
                            info.tempo, info.sessionId},
                           {buffer.samples, info.numFrames * info.numChannels});
              }) {}

    private:
        ableton::LinkAudioSource mSource; // Never copied: destroying any copy ends the callbacks of all.
    };

    // Storage for the latest `captureTimeline` result, with no lock, which is why that method
    // belongs to a single thread.
    std::optional<Timeline> mTimeline;
};

} // namespace zelkor
