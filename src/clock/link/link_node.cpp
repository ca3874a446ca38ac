/*
 * Forwards the node's calls to the one Link object held in `Library`. Tempo, beat and transport go
 * through session states: `capture` takes a snapshot, `read` looks at it, and `commit` changes it
 * and hands it back. Peer details and the network thread's queue are reached through members of
 * Link's controller that the `linkMember` tags expose, so `peers` has the controller read on
 * Link's own thread and waits for the answer.
 */
#include "clock/link/link_node.h"

#if ZELKOR_LINK_AUDIO
#include "clock/link/link4.h"
#else
#include "clock/link/link3.h"
#endif

#include <future>

namespace zelkor {

using BasicLink = ableton::BasicLink<ableton::link::platform::Clock>;
// Access checks do not apply to the arguments of an explicit instantiation, which lets this name a
// member that is not public. The order counts: `Controller` is derived from this member, and the
// next three name members of `Controller`.
template struct ExposeLinkMember<ControllerTag, &BasicLink::mController>;

using Controller = std::remove_reference_t<decltype(std::declval<BasicLink&>().*linkMember(ControllerTag{}))>;
template struct ExposeLinkMember<IoTag, &Controller::mIo>;
template struct ExposeLinkMember<PeersTag, &Controller::mPeers>;
template struct ExposeLinkMember<SessionIdTag, &Controller::mSessionId>;

struct LinkNode::Library : LinkBinding {
    using LinkBinding::LinkBinding;

    Controller& controller() { return link.*linkMember(ControllerTag{}); }

    // The state is a copy, so changing it has no effect on the session until it is committed.
    auto capture(LinkCaller caller) const {
        return caller == LinkCaller::audio ? link.captureAudioSessionState() : link.captureAppSessionState();
    }

    /// Link's thread only.
    std::vector<PeerInfo> sessionPeers() {
        const auto& table = controller().*linkMember(PeersTag{});
        std::vector<PeerInfo> list;
        for (const auto& [peer, gateway] : table.sessionPeers(controller().*linkMember(SessionIdTag{}))) {
            PeerInfo& info = list.emplace_back();
            info.nodeId = peer.ident();
            info.gatewayAddress = gateway.to_string();
            info.loopback = gateway.is_loopback();
            describe(peer, info);
        }
        return list;
    }
};

bool hasLinkAudio() { return LinkBinding::kHasAudio; }

LinkNode::LinkNode(double tempo, const std::string& peerName) : mLibrary(std::make_unique<Library>(tempo, peerName)) {}

LinkNode::~LinkNode() = default;

void LinkNode::enable(bool on) {
    // Audio goes off before Link and comes on after it, so a switch here does not leave audio on
    // while Link is off.
    if (!on)
        mLibrary->enableAudio(false);
    mLibrary->link.enable(on);
    if (on)
        mLibrary->enableAudio(true);
}

bool LinkNode::isEnabled() const { return mLibrary->link.isEnabled(); }

void LinkNode::setLocalOnly(bool on) { linkLocalOnly = on; }

bool LinkNode::isLocalOnly() { return linkLocalOnly; }

void LinkNode::enableStartStopSync(bool on) { mLibrary->link.enableStartStopSync(on); }

bool LinkNode::isStartStopSyncEnabled() const { return mLibrary->link.isStartStopSyncEnabled(); }

void LinkNode::setPeerName(const std::string& name) { mLibrary->setPeerName(name); }

size_t LinkNode::numPeers() const { return mLibrary->link.numPeers(); }

std::vector<PeerInfo> LinkNode::peers() {
    // Shared, because a `std::function` must be copyable and a promise can only be moved.
    const auto list = std::make_shared<std::promise<std::vector<PeerInfo>>>();
    auto answer = list->get_future();
    post([this, list] { list->set_value(mLibrary->sessionPeers()); });
    return answer.get();
}

int64_t LinkNode::clockMicros() const { return mLibrary->clockMicros(); }

LinkReading LinkNode::read(LinkCaller caller, int64_t hostTime, double quantum) const {
    const std::chrono::microseconds time(hostTime);
    const auto state = mLibrary->capture(caller);
    return {.tempo = state.tempo(),
            .beat = state.beatAtTime(time, quantum),
            .phase = state.phaseAtTime(time, quantum),
            .playing = state.isPlaying(),
            .transportTime = state.timeForIsPlaying().count()};
}

void LinkNode::commit(LinkCaller caller, const LinkChange& change, int64_t hostTime, double quantum) {
    const std::chrono::microseconds time(hostTime);
    auto state = mLibrary->capture(caller);
    // Fields left empty keep what was captured. The tempo is set first, so that the beat is placed
    // on the timeline that already has the new tempo.
    if (change.tempo)
        state.setTempo(*change.tempo, time);
    // Forcing moves the beat for the whole session at once, where a request would wait for a
    // matching phase when there are peers.
    if (change.beat)
        state.forceBeatAtTime(*change.beat, time, quantum);
    if (change.playing)
        state.setIsPlaying(*change.playing, time);

    // Must be the counterpart of the function that `capture` chose for the same caller.
    if (caller == LinkCaller::audio)
        mLibrary->link.commitAudioSessionState(state);
    else
        mLibrary->link.commitAppSessionState(state);
}

void LinkNode::setTempoCallback(std::function<void(double)> callback) {
    mLibrary->link.setTempoCallback(std::move(callback));
}

void LinkNode::setNumPeersCallback(std::function<void(size_t)> callback) {
    mLibrary->link.setNumPeersCallback(std::move(callback));
}

void LinkNode::setStartStopCallback(std::function<void(bool)> callback) {
    mLibrary->link.setStartStopCallback(std::move(callback));
}

// Returns once the work is queued, so what it refers to must live until it has run.
void LinkNode::post(std::function<void()> work) {
    (mLibrary->controller().*linkMember(IoTag{}))->async(std::move(work));
}

LinkAudioNetwork& LinkNode::audio() { return *mLibrary; }

} // namespace zelkor
