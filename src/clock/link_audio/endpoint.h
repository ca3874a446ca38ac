// Brings peers' Link Audio channels into the engine, each on a pair of reserved input lanes.
//
// A worker thread, started with the first subscription, renders them into ports ahead of the engine. The audio thread
// calls `updateLanes` and `stats`, which never wait; any other thread may call the rest. A subscription that fails
// says why in the log and leaves nothing behind.
#pragma once

#include "clock/link_audio/subscription.h"

#include <mutex>
#include <thread>

namespace zelkor {

class LinkAudioEndpoint {
public:
    static constexpr uint32_t kLanePairs = 8;

    struct Stats {
        uint32_t channels = 0;
        float longestLatency = 0;
        uint64_t glitches = 0; ///< Those of subscriptions that have ended included.
        // Of the last subscription.
        uint32_t sampleRate = 0;
        int32_t driftPpm = 0;
    };

    explicit LinkAudioEndpoint(LinkAudioNetwork& network) : mNetwork(network) {}

    /// Subscriptions follow the core's Link lanes when those have moved, or are dropped when there is no room.
    void configure(ZuzaraderCore* core, uint32_t sampleRate, uint32_t inputChannels);

    /// The first lane of the channel's pair. A channel keeps its pair when it is subscribed to again.
    std::optional<uint32_t> subscribeChannel(std::string_view peer, std::string_view channel);
    void unsubscribe(std::string_view peer, std::string_view channel);
    void unsubscribeAll();

    /// False without such a subscription, and outside 0 to 2 seconds.
    bool setInputLatency(std::string_view peer, std::string_view channel, double seconds);

    std::vector<InputInfo> inputs() const;

    /// Empty while the subscriptions are in use.
    std::optional<Stats> stats() const;

    /// Told the host time of the end of each block.
    void updateLanes(int64_t hostTime);

private:
    struct Input {
        uint32_t pair;
        std::unique_ptr<Subscription> subscription;
    };

    // What the worker is waiting for, besides buffers: bit n is room in the port of pair n.
    static constexpr uint32_t kNeedsBlock = 1 << kLanePairs;

    // With the lock held.
    Input* find(std::string_view peer, std::string_view channel);
    bool isTaken(uint32_t pair) const;
    std::optional<uint32_t> freePair(const ChannelInfo& channel) const;
    bool fitsInputs(uint32_t lane) const;
    bool install(Input& added);
    void release(Input& input);
    void releaseWhere(const std::function<bool(Input&)>& test);
    void wakeWorker();

    std::unique_ptr<Subscription> open(const ChannelInfo& channel, uint32_t lane);
    void runLinkInputWorker(std::stop_token stop);
    bool pumpSubscriptions();

    LinkAudioNetwork& mNetwork;
    std::atomic<ZuzaraderCore*> mCore = nullptr;
    std::array<LaneSlot, kLanePairs> mSlots;
    std::atomic<int64_t> mLastBlockTime = 0;
    std::atomic<uint32_t> mNeeds = 0;
    zuzarader::WaitCell mWake;

    mutable std::mutex mMutex;
    uint32_t mSampleRate = 0;
    uint32_t mInputChannels = 0;
    uint32_t mLaneBase = 0;
    uint32_t mLaneCount = 0;
    uint64_t mReleasedGlitches = 0;
    std::vector<Input> mInputs; ///< In the order in which they were made.
    std::jthread mWorker;       // Last, so that it stops before the rest goes.
};

} // namespace zelkor
