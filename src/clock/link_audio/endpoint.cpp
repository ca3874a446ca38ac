/*
 * Control calls change the list of inputs under `mMutex`, and a worker holds the same mutex while
 * it pumps them. The audio thread stays out of it: `updateLanes` passes times and read positions
 * through the slots and atomics. Before it sleeps on `mWake`, the worker writes to `mNeeds` what
 * it is waiting for, and the audio thread wakes it when a block has brought that about. Nothing is
 * pumped until `configure` has given a sample rate.
 */
#include "clock/link_audio/endpoint.h"

#include "core/core.h"
#include "core/core_log.h"
#include "platform/thread.h"
#include "zuzarader/handle/core.h"

#include <algorithm>

namespace zelkor {

void LinkAudioEndpoint::configure(ZuzaraderCore* core, uint32_t sampleRate, uint32_t inputChannels) {
    const std::scoped_lock lock(mMutex);
    mCore = core;
    mSampleRate = sampleRate;
    mInputChannels = inputChannels;
    mLaneCount = coreLinkLaneCount(core);
    // An input keeps its pair number when the base moves, and only its lane numbers shift. Pair 3
    // needs lanes 6 and 7 from the base, so at least 8 lanes; binding is not tried with fewer.
    if (const uint32_t base = coreLinkLaneBase(core); base != mLaneBase) {
        mLaneBase = base;
        releaseWhere([&](Input& input) {
            if (2 * input.pair + 2 <= mLaneCount && input.subscription->bind(base + 2 * input.pair))
                return false;
            const ChannelInfo& channel = input.subscription->channel();
            corePrintf(core, "[link-audio] %s/%s dropped: the Link Audio lanes moved and have no room for it",
                       channel.peerName.c_str(), channel.name.c_str());
            return true;
        });
    }
    wakeWorker();
}

// Chooses a pair under the lock, opens without it, and leaves it to `install` to check the choice
// again. The same channel id returns the present lane. The same names under a new id open a new
// subscription on the old pair, which then replaces the old one.
std::optional<uint32_t> LinkAudioEndpoint::subscribeChannel(std::string_view peer, std::string_view channel) {
    const std::vector<ChannelInfo> published = mNetwork.channels();
    const auto wanted = std::ranges::find_if(
        published, [&](const ChannelInfo& info) { return info.peerName == peer && info.name == channel; });
    if (wanted == published.end()) {
        corePrintf(mCore, "[link-audio] no channel '%s' published by peer '%s'", std::string(channel).c_str(),
                   std::string(peer).c_str());
        return {};
    }

    std::unique_lock lock(mMutex);
    const Input* existing = find(peer, channel);
    if (existing && existing->subscription->channel().id == wanted->id)
        return existing->subscription->lane();
    const std::optional<uint32_t> pair = existing ? existing->pair : freePair(*wanted);
    // The 0 merely stands in until the test below. With a base of 4, pair 2 starts at lane 8.
    const uint32_t lane = mLaneBase + 2 * pair.value_or(0);
    if (!pair || !fitsInputs(lane))
        return {};

    // Opening allocates megabytes, and the worker must go on feeding the other inputs meanwhile.
    lock.unlock();
    Input added{*pair, open(*wanted, lane)};
    lock.lock();
    return added.subscription && install(added) ? std::optional(lane) : std::nullopt;
}

void LinkAudioEndpoint::unsubscribe(std::string_view peer, std::string_view channel) {
    const std::scoped_lock lock(mMutex);
    releaseWhere([&](Input& input) { return input.subscription->isOf(peer, channel); });
}

void LinkAudioEndpoint::unsubscribeAll() {
    const std::scoped_lock lock(mMutex);
    releaseWhere([](Input&) { return true; });
}

bool LinkAudioEndpoint::setInputLatency(std::string_view peer, std::string_view channel, double seconds) {
    const std::scoped_lock lock(mMutex);
    const Input* input = find(peer, channel);
    // Written as a negated range so that NaN, which fails both comparisons, is refused too.
    if (!input || !(seconds >= 0 && seconds <= zuzarader_link::LinkAudioInputRenderer::kMaxLatency))
        return false;
    input->subscription->renderer().setLatency(seconds);
    return true;
}

std::vector<InputInfo> LinkAudioEndpoint::inputs() const {
    const std::scoped_lock lock(mMutex);
    std::vector<InputInfo> list;
    for (const Input& input : mInputs)
        list.push_back(input.subscription->info(mSampleRate, mLastBlockTime));
    return list;
}

std::optional<LinkAudioEndpoint::Stats> LinkAudioEndpoint::stats() const {
    // The worker holds the lock for a whole round of pumping, so the audio thread tries once and
    // goes without an answer.
    const std::unique_lock lock(mMutex, std::try_to_lock);
    if (!lock)
        return {};
    // Starts from the glitches of released inputs, so the total does not fall when one ends.
    Stats stats{.glitches = mReleasedGlitches};
    for (const auto& [pair, subscription] : mInputs) {
        stats.channels += subscription->renderer().counters().channels;
        stats.longestLatency = std::max(stats.longestLatency, subscription->latency(mSampleRate));
        stats.glitches += subscription->glitches();
        stats.sampleRate = subscription->renderer().counters().sampleRate;
        stats.driftPpm = subscription->renderer().driftPpm();
    }
    return stats;
}

// A host time of 0 leaves everything as it was and wakes nobody.
void LinkAudioEndpoint::updateLanes(int64_t hostTime) {
    if (hostTime == 0)
        return;
    mLastBlockTime.store(hostTime, std::memory_order_relaxed);
    const uint32_t needs = mNeeds;
    bool wake = (needs & kNeedsBlock) != 0;
    for (uint32_t pair = 0; pair < kLanePairs; ++pair) {
        const zuzarader::PortId port = mSlots[pair].port;
        if (port == 0)
            continue;
        zuzarader::PortRegistry* ports = zuzarader_core_ports(mCore);
        // Time and read position are handed over together, so the worker can tell which frame of
        // the port belongs to which host time.
        mSlots[pair].write({port, hostTime, zuzarader_ports_read_position(ports, port)});
        // Bit n of `needs` stands for pair n: a value of 4 asks for room in the port of pair 2.
        // Less room than one pump writes is not worth waking for.
        wake |= (needs >> pair & 1) != 0 && zuzarader_ports_writable(ports, port) >= Subscription::kPumpFrames;
    }
    if (wake) {
        // Cleared so that the following blocks do not wake the worker again before it has stated a
        // new need.
        mNeeds = 0;
        wait_notify(mWake);
    }
}

// The pointer is good until `mInputs` changes or the lock is let go, which is why `install`
// searches again.
LinkAudioEndpoint::Input* LinkAudioEndpoint::find(std::string_view peer, std::string_view channel) {
    const auto found =
        std::ranges::find_if(mInputs, [&](const Input& input) { return input.subscription->isOf(peer, channel); });
    return found == mInputs.end() ? nullptr : &*found;
}

bool LinkAudioEndpoint::isTaken(uint32_t pair) const { return mSlots[pair].port != 0; }

// An odd last lane stays unused: 5 lanes make two pairs.
std::optional<uint32_t> LinkAudioEndpoint::freePair(const ChannelInfo& channel) const {
    for (uint32_t pair = 0; pair < std::min(mLaneCount / 2, kLanePairs); ++pair) {
        if (!isTaken(pair))
            return pair;
    }
    if (mLaneCount != 0)
        corePrintf(mCore, "[link-audio] no channel pair free for %s/%s: the %u Link Audio lanes are all in use",
                   channel.peerName.c_str(), channel.name.c_str(), mLaneCount);
    else
        corePrintf(mCore, "[link-audio] no Link Audio lanes reserved, so %s/%s has nowhere to arrive",
                   channel.peerName.c_str(), channel.name.c_str());
    return {};
}

bool LinkAudioEndpoint::fitsInputs(uint32_t lane) const {
    if (lane + 2 <= mInputChannels)
        return true;
    corePrintf(mCore, "[link-audio] channel pair %u/%u does not fit %u allocated input channels", lane, lane + 1,
               mInputChannels);
    return false;
}

// Runs without the lock. A failure, an exception included, is logged and gives null, and a
// subscription that was already made is destroyed on the way out.
std::unique_ptr<Subscription> LinkAudioEndpoint::open(const ChannelInfo& channel, uint32_t lane) {
    const char* peer = channel.peerName.c_str();
    const char* name = channel.name.c_str();
    try {
        auto subscription = std::make_unique<Subscription>(mNetwork, channel, mCore, mWake);
        if (subscription->port() == 0)
            corePrintf(mCore, "[link-audio] no port available for %s/%s", peer, name);
        else if (!subscription->bind(lane))
            corePrintf(mCore, "[link-audio] could not bind %s/%s to channel %u", peer, name, lane);
        else
            return subscription;
    } catch (const std::exception& error) {
        corePrintf(mCore, "[link-audio] could not subscribe to %s/%s: %s", peer, name, error.what());
    }
    return nullptr;
}

/// The lock was free while `added` was opened, so its lanes may have been taken or moved since.
bool LinkAudioEndpoint::install(Input& added) {
    const ChannelInfo& channel = added.subscription->channel();
    const uint32_t lane = added.subscription->lane();
    Input* replaced = find(channel.peerName, channel.name);
    // A pair held by the same channel's earlier subscription counts as ours, since that one is
    // about to be released.
    const bool pairIsOurs = !isTaken(added.pair) || (replaced && replaced->pair == added.pair);
    // The lane was computed from the old base. If the base moved from 8 to 10 meanwhile, pair 1
    // was bound to lane 10 but now belongs at 12.
    if (!pairIsOurs || lane != mLaneBase + 2 * added.pair) {
        corePrintf(mCore, "[link-audio] channel pair %u/%u was taken while %s/%s subscribed", lane, lane + 1,
                   channel.peerName.c_str(), channel.name.c_str());
        return false;
    }
    // Must come before the slot is filled: both may use the same pair, and `release` would wipe
    // the new port.
    if (replaced)
        release(*replaced);
    mSlots[added.pair].port = added.subscription->port();
    (replaced ? *replaced : mInputs.emplace_back()) = std::move(added);
    wakeWorker();
    return true;
}

// Leaves an entry without a subscription in the list. The caller must refill it, as `install`
// does, or erase it, as `releaseWhere` does, before the lock is let go, because other methods use
// the pointer untested.
void LinkAudioEndpoint::release(Input& input) {
    // Read before the subscription goes, as its count goes with it.
    mReleasedGlitches += input.subscription->glitches();
    mSlots[input.pair].port = 0;
    input.subscription.reset();
}

void LinkAudioEndpoint::releaseWhere(const std::function<bool(Input&)>& test) {
    for (Input& input : mInputs) {
        if (test(input))
            release(input);
    }
    std::erase_if(mInputs, [](const Input& input) { return !input.subscription; });
}

// Called after a configuration and after an installation, so whichever comes last starts the
// thread. It is started once and then sleeps when there are no inputs.
void LinkAudioEndpoint::wakeWorker() {
    if (!mWorker.joinable() && mSampleRate != 0 && !mInputs.empty())
        mWorker = std::jthread([this](std::stop_token stop) { runLinkInputWorker(stop); });
    wait_notify(mWake);
}

void LinkAudioEndpoint::runLinkInputWorker(std::stop_token stop) {
    platform::setThreadName("cw-link-input");
    // A refused promotion is logged, and the worker carries on at the priority it has.
    const int error = platform::promoteThread(platform::ThreadUrgency::audio);
    const auto status = static_cast<int>(platform::realtimeStatusOf(error));
    const auto scheduling = platform::currentThreadPriority();
    corePrintf(mCore, "[link-audio] endpoint worker realtime: status=%d policy=%d prio=%d err=%d", status, error == 0,
               scheduling ? scheduling->priority : 0, error);

    // Destroying the `std::jthread` requests a stop but would then wait for a sleeping worker, so
    // the request has to wake it.
    const std::stop_callback wakeOnStop(stop, [this] { wait_notify(mWake); });
    // The value is read before pumping, so a notification that arrives during the pump is not
    // slept through.
    for (uint32_t seen = mWake.value; !stop.stop_requested(); seen = mWake.value) {
        if (!pumpSubscriptions())
            wait_while(mWake, seen);
    }
}

/// Returns whether to pump again at once. After saying what it needs the worker always does: that may have come
/// between its looking and its saying so.
bool LinkAudioEndpoint::pumpSubscriptions() {
    using Pumped = Subscription::Pumped;
    const std::scoped_lock lock(mMutex);
    if (mSampleRate == 0 || mInputs.empty())
        return false;

    // One capture serves the whole round, so the inputs are placed on the same timeline.
    const LinkAudioTimeline& timeline = *mNetwork.captureTimeline();
    bool again = false;
    uint32_t needs = 0;
    for (const auto& [pair, subscription] : mInputs) {
        const Pumped pumped = subscription->pump(mSlots[pair], timeline, mSampleRate, mLastBlockTime);
        again |= pumped == Pumped::wrote || pumped == Pumped::startsWaiting;
        // A full port of pair 2 sets bit 2, and a missing block sets bit 8, above those of the
        // eight pairs.
        needs |= pumped == Pumped::portFull ? 1 << pair : pumped == Pumped::needsBlock ? kNeedsBlock : 0;
    }
    // If `mNeeds` was 0 and 4 is stated, this returns true. If the next round states 4 again and
    // nothing was written, it returns false and the worker sleeps.
    return mNeeds.exchange(needs) != needs || again;
}

} // namespace zelkor
