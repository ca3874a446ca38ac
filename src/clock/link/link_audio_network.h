// What the server needs of Link Audio: the peers' channels, a way to publish one, and a way to listen to one.
// Host times are microseconds of Link's clock.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace zelkor {

/// Names a peer, a session or a channel.
using LinkId = std::array<uint8_t, 8>;

struct ChannelInfo {
    LinkId id;
    std::string name;
    LinkId peerId;
    std::string peerName;
};

struct LinkAudioBufferInfo {
    size_t channels = 0;
    size_t frames = 0;
    uint32_t sampleRate = 0;
    uint64_t count = 0; ///< The sender numbers its buffers from 1.
    double beats = 0;   ///< Of the first frame, as the whole session counts them.
    double tempo = 0;
    LinkId sessionId{};
};

/// The local view of the session at one moment.
class LinkAudioTimeline {
public:
    virtual ~LinkAudioTimeline() = default;
    virtual double tempo() const = 0;
    virtual double beatAtTime(int64_t hostTime, double quantum) const = 0;

    /// What to add to a buffer's beats to get local ones. Empty when we are not in that session.
    virtual std::optional<double> beatOffset(const LinkId& sessionId, double quantum) const = 0;
};

/// One published channel, announced while it lives. The audio thread may call; nothing waits.
class LinkAudioOutlet {
public:
    virtual ~LinkAudioOutlet() = default;

    /// Room for interleaved samples, to be followed by `commit`. Empty when nobody listens or no buffer is that large.
    virtual std::span<int16_t> acquire(size_t samples) = 0;

    /// Sends what was acquired, stamped with the beat at `hostTime`.
    virtual void commit(size_t frames, size_t channels, uint32_t sampleRate, int64_t hostTime, double quantum) = 0;
};

/// One subscription. Once it is destroyed, its receiver is not called again.
class LinkAudioInlet {
public:
    virtual ~LinkAudioInlet() = default;
};

/// Without Link Audio there are no channels, and the outlets, inlets and timelines are null.
class LinkAudioNetwork {
public:
    /// Runs on Link's thread for every buffer that arrives. The samples are interleaved.
    using Receiver = std::function<void(const LinkAudioBufferInfo&, std::span<const int16_t>)>;

    virtual ~LinkAudioNetwork() = default;

    /// False for a Link without Link Audio.
    virtual bool hasAudio() const = 0;

    /// Any thread, the audio thread included.
    virtual int64_t clockMicros() const = 0;

    // Any thread but the audio thread.
    virtual std::vector<ChannelInfo> channels() const = 0;
    virtual std::unique_ptr<LinkAudioOutlet> publish(const std::string& name, size_t maxSamples) = 0;
    virtual std::unique_ptr<LinkAudioInlet> subscribe(const LinkId& channel, Receiver receiver) = 0;

    /// For one thread, which must not be the audio thread. The result holds until the next call.
    virtual const LinkAudioTimeline* captureTimeline() = 0;
};

} // namespace zelkor
