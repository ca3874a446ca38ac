// This process as a participant of Ableton Link. The library is large and all in headers, so it is included only
// behind this one. Host times are microseconds of Link's clock.
//
// Any thread may call and may wait briefly for Link's locks; the audio thread says `LinkCaller::audio` and never waits.
#pragma once

#include "clock/link/link_audio_network.h"

namespace zelkor {

/// False when the server was built with a Link older than 4.
bool hasLinkAudio();

struct PeerInfo {
    LinkId nodeId;
    std::string gatewayAddress; ///< Of our interface through which the peer is seen.
    bool loopback = false;
    std::string address;
    uint16_t port = 0;
    std::string audioAddress; ///< Empty when the peer has no Link Audio.
    uint16_t audioPort = 0;
};

enum class LinkCaller { application, audio };

/// The session at one host time.
struct LinkReading {
    double tempo;
    double beat;
    double phase;
    bool playing;
    int64_t transportTime; ///< Host time of the last start or stop.
};

/// What is to hold at one host time.
struct LinkChange {
    std::optional<double> tempo = {};
    std::optional<double> beat = {};
    std::optional<bool> playing = {};
};

class LinkNode {
public:
    static constexpr double kLowestTempo = 20;
    static constexpr double kHighestTempo = 999;

    /// Starts Link's threads, but stays off the network until it is enabled.
    LinkNode(double tempo, const std::string& peerName);
    ~LinkNode();

    /// Switches Link and Link Audio together.
    void enable(bool on);
    bool isEnabled() const;

    /// Keeps every node of this process to loopback interfaces. Set it while Link is disabled.
    static void setLocalOnly(bool on);
    static bool isLocalOnly();

    void enableStartStopSync(bool on);
    bool isStartStopSyncEnabled() const;
    void setPeerName(const std::string& name);

    size_t numPeers() const;

    /// One entry for each peer of the session and interface it is seen on. Waits for Link's thread: not for callbacks.
    std::vector<PeerInfo> peers();

    int64_t clockMicros() const;
    LinkReading read(LinkCaller caller, int64_t hostTime, double quantum) const;
    void commit(LinkCaller caller, const LinkChange& change, int64_t hostTime, double quantum);

    // Callbacks run on Link's thread, also while Link is disabled. Replacing one waits for a call in progress.
    void setTempoCallback(std::function<void(double)> callback);
    void setNumPeersCallback(std::function<void(size_t)> callback);
    void setStartStopCallback(std::function<void(bool)> callback);

    /// Queues `work` for Link's network thread.
    void post(std::function<void()> work);

    LinkAudioNetwork& audio();

private:
    struct Library;
    std::unique_ptr<Library> mLibrary;
};

} // namespace zelkor
