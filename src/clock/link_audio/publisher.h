// The channels that the server offers to Link Audio peers: "Main", which carries the engine's first outputs, and the
// named ones that clients add, which are announced but carry no audio.
//
// The audio thread calls `publishFrames`, `isPublishing` and `namedCount`, and never waits; the rest is for the others.
#pragma once

#include "clock/link/link_audio_network.h"

#include <atomic>
#include <mutex>

namespace zelkor {

struct SinkInfo {
    std::string name;
    int32_t firstChannel;
    int32_t channels;
};

class LinkAudioPublisher {
public:
    explicit LinkAudioPublisher(LinkAudioNetwork& network) : mNetwork(network) {}

    /// While Link is disabled this only sets the switch. Otherwise, switching off also ends the named channels. Without
    /// Link Audio the switch stays off.
    void setPublishing(bool on, bool linkEnabled);
    bool isPublishing() const { return mPublishing; }

    /// Announces "Main" anew, if publishing is on.
    void restartPublishing();

    /// Ends every channel. The switch stays as it is.
    void clearAll();

    /// Adds a named channel, or replaces the one of that name. False unless it has 1 or 2 channels and there is Link
    /// Audio to announce it on.
    bool publishChannel(const SinkInfo& sink);
    void unpublish(std::string_view name);
    std::vector<SinkInfo> sinks() const;
    uint32_t namedCount() const { return mNamedCount; }

    /// Sends one block on "Main": mono when `right` is empty. A host time of 0 means now. False when it was not sent.
    bool publishFrames(std::span<const float> left, std::span<const float> right, uint32_t sampleRate, int64_t hostTime,
                       double quantum);

private:
    struct NamedSink {
        SinkInfo info;
        std::unique_ptr<LinkAudioOutlet> outlet;
    };

    void replaceMain(std::unique_ptr<LinkAudioOutlet> outlet);

    LinkAudioNetwork& mNetwork;
    std::atomic<bool> mPublishing = false;

    std::mutex mMainMutex;
    std::unique_ptr<LinkAudioOutlet> mMain;

    mutable std::mutex mNamedMutex;
    std::vector<NamedSink> mNamed;
    std::atomic<uint32_t> mNamedCount = 0;
};

} // namespace zelkor
