/*
 * Answers the Link and Link Audio verbs and passes Link's changes on to clients. A message becomes
 * a request that carries its own way to reply; the clock's verbs get the first look, then a table
 * maps the name to a function, and an unknown name is answered as unsupported. The functions share
 * nothing but the call they are given, which lends them the clock, the audio host and the egress.
 * Changes take another path: callbacks set at construction log them and send notices, built by the
 * same helpers that greet a new subscriber.
 */
#include "orchestration/clock_control.h"

#include "clock/clock_verbs.h"
#include "core/core_log.h"
#include "zuzarader/base/saturate.h"
#include "zuzarader/base/text.h"

#include <algorithm>

namespace zelkor {
namespace {

std::vector<uint8_t> tempoNotice(double bpm) { return buildOscMessage("/zuzarader/clock/notify/tempo", bpm); }

std::vector<uint8_t> peersNotice(size_t peers) {
    return buildOscMessage("/zuzarader/clock/notify/peers", static_cast<int32_t>(peers));
}

// Two lowercase digits for each byte, leading zeros included: the bytes 10 and 255 give "0aff".
// The text is thus twice as long as the id.
std::string hexText(const LinkId& id) {
    std::string text;
    for (const uint8_t byte : id)
        text += formatText("%02x", byte);
    return text;
}

void describe(OscWriter& out, const PeerInfo& peer) {
    out.add(hexText(peer.nodeId), peer.gatewayAddress, int32_t{peer.loopback}, peer.address, int32_t{peer.port},
            peer.audioAddress, int32_t{peer.audioPort});
}

void describe(OscWriter& out, const ChannelInfo& channel) {
    out.add(hexText(channel.id), channel.name, hexText(channel.peerId), channel.peerName);
}

void describe(OscWriter& out, const SinkInfo& sink) {
    constexpr int32_t kReservedFlag = 0;
    out.add(sink.name, sink.firstChannel, sink.channels, kReservedFlag);
}

// The three `add` calls append to one message, so their order is the wire order. `latency` is
// multiplied by 1000, while `latencySetting` goes out unscaled. The counters are clamped to int32,
// since a plain cast could turn a large count negative.
void describe(OscWriter& out, const InputInfo& input) {
    out.add(input.peer, input.channel, input.lane, input.sourceRate, input.sourceChannels, input.latency * 1000,
            static_cast<int32_t>(input.state));
    out.add(saturate<int32_t>(input.queueFullDrops), saturate<int32_t>(input.lostBuffers),
            saturate<int32_t>(input.receivedBuffers), saturate<int32_t>(input.duplicateBuffers),
            static_cast<float>(input.latencySetting));
    out.add(saturate<int32_t>(input.glitches), saturate<int32_t>(input.resets),
            saturate<int32_t>(input.largeCorrections), input.driftPpm);
}

// Lives for one verb only: it holds references, and its base replies through a lambda in
// `handleLinkCommand`. A verb must not keep it for later.
struct LinkCall : ClockRequest {
    int32_t source;
    OscEgress& egress;
    ZuzaraderClock& clock;
    LinkAudioHost& audio;

    template <class Entry>
    void replyList(std::string_view name, const std::vector<Entry>& list) const {
        // The entries follow the count in one flat run, without separators, so a client splits
        // them by the fixed number of fields per entry. Two sinks give 2 and then eight values; an
        // empty list gives just 0. Adding a field to a `describe` shifts everything after it.
        replyWith(name, [&](OscWriter& out) {
            out.add(saturate<int32_t>(list.size()));
            for (const Entry& entry : list)
                describe(out, entry);
        });
    }
};

void setVisibility(const LinkCall& call) {
    // The sign is tested before the conversion and the upper bound after it. A missing or
    // out-of-range mode changes nothing and gets no reply.
    if (int32_t mode = 0; call.read(mode) && mode >= 0 && LinkVisibility{mode} <= LinkVisibility::network)
        call.clock.setVisibility(LinkVisibility{mode});
}

void getVisibility(const LinkCall& call) {
    call.reply("visibility.reply", static_cast<int32_t>(call.clock.visibility()));
}

// Switches Link off and back to the visibility it had, which must therefore be read first. If it
// was off already, it stays off.
void rejoin(const LinkCall& call) {
    const LinkVisibility visibility = call.clock.visibility();
    call.clock.setVisibility(LinkVisibility::off);
    call.clock.setVisibility(visibility);
}

void setPeerName(const LinkCall& call) {
    if (std::string_view name; call.read(name))
        call.clock.linkSession().setPeerName(name);
}

void getPeerName(const LinkCall& call) { call.reply("peer_name.reply", call.clock.linkSession().peerName()); }

void getPeers(const LinkCall& call) { call.replyList("peers.reply", call.clock.linkSession().peers()); }

void subscribe(const LinkCall& call) {
    // Subscribing comes before the current values are read. A change in between may then be told
    // twice, but in the other order it could be missed. The transport state is not part of this
    // greeting.
    call.egress.setSubscribed(NotifyClock, true);
    call.egress.sendTokenReply(call.source, call.message.bytes(), "/zuzarader/clock/notify/subscribe.reply");
    call.send(tempoNotice(call.clock.tempo()));
    call.send(peersNotice(call.clock.peerCount()));
}

void unsubscribe(const LinkCall& call) { call.egress.setSubscribed(NotifyClock, false); }

void setPublishing(const LinkCall& call) {
    if (int32_t on = 0; call.read(on))
        call.audio.setPublishing(on != 0);
}

void getPublishing(const LinkCall& call) {
    call.reply("audio/publish.reply", int32_t{call.audio.publisher().isPublishing()});
}

void getChannels(const LinkCall& call) { call.replyList("audio/channels.reply", call.audio.channels()); }

void addInput(const LinkCall& call) {
    std::optional<uint32_t> lane;
    if (std::string_view peer, channel; call.read(peer, channel))
        lane = call.audio.endpoint().subscribeChannel(peer, channel);
    // Replies even when the arguments could not be read: 0 and -1 then, or 1 and the lane number
    // on success.
    call.reply("audio/input/add.reply", int32_t{lane.has_value()}, lane ? static_cast<int32_t>(*lane) : -1);
}

void removeInput(const LinkCall& call) {
    if (std::string_view peer, channel; call.read(peer, channel))
        call.audio.endpoint().unsubscribe(peer, channel);
}

void clearInputs(const LinkCall& call) { call.audio.endpoint().unsubscribeAll(); }

void setInputLatency(const LinkCall& call) {
    std::string_view peer, channel;
    float seconds = 0;
    const bool ok = call.read(peer, channel, seconds) && call.audio.endpoint().setInputLatency(peer, channel, seconds);
    call.reply("audio/input/latency/set.reply", int32_t{ok});
}

void getInputs(const LinkCall& call) { call.replyList("audio/inputs.reply", call.audio.endpoint().inputs()); }

void addSink(const LinkCall& call) {
    std::string_view name;
    int32_t first = 0;
    int32_t channels = 0;
    const bool ok = call.read(name, first, channels) && first >= 0 &&
                    call.audio.publisher().publishChannel({std::string(name), first, channels});
    // Works on a copy because the call is const and its tag may have to go. With only name, first
    // channel and channel count present, the trailing integer is an argument: for "main", 0, 2 the
    // 2 would otherwise be echoed as the client's tag. A fourth argument leaves the tag in place.
    ClockRequest answered = call;
    if (call.message.tags().size() <= 3)
        answered.tag.reset(); // That last int32 was the channel count.
    answered.reply("audio/sink/add.reply", int32_t{ok});
}

void removeSink(const LinkCall& call) {
    if (std::string_view name; call.read(name))
        call.audio.publisher().unpublish(name);
}

void getSinks(const LinkCall& call) { call.replyList("audio/sinks.reply", call.audio.publisher().sinks()); }

struct Verb {
    std::string_view name;
    void (*run)(const LinkCall&);
};

// Names are matched whole, so the order of entries is free. A name that `handleClockVerb` already
// takes would never get here.
constexpr Verb kVerbs[] = {
    {"visibility", setVisibility},
    {"visibility/get", getVisibility},
    {"reset", rejoin},
    {"peer_name/set", setPeerName},
    {"peer_name/get", getPeerName},
    {"peers/get", getPeers},
    {"notify/subscribe", subscribe},
    {"notify/unsubscribe", unsubscribe},
    {"audio/publish/set", setPublishing},
    {"audio/publish/get", getPublishing},
    {"audio/channels/get", getChannels},
    {"audio/input/add", addInput},
    {"audio/input/remove", removeInput},
    {"audio/input/clear", clearInputs},
    {"audio/input/latency/set", setInputLatency},
    {"audio/inputs/get", getInputs},
    {"audio/sink/add", addSink},
    {"audio/sink/remove", removeSink},
    {"audio/sinks/get", getSinks},
};

} // namespace

ClockControl::ClockControl(OscEgress& egress, ZuzaraderClock& clock, LinkAudioHost& linkAudio)
    : mEgress(egress), mClock(clock), mLinkAudio(linkAudio) {
    // The callbacks hold a bare `this` and may fire from Link's thread at once, so they are set
    // last, when the members are ready. They must be cleared before the object goes, as `stop`
    // does.
    mClock.setTempoChangedCallback(std::bind_front(&ClockControl::notifyLinkTempo, this));
    mClock.setNumPeersChangedCallback(std::bind_front(&ClockControl::notifyLinkPeers, this));
    mClock.setStartStopChangedCallback(std::bind_front(&ClockControl::notifyLinkTransport, this));
}

bool ClockControl::handleLinkCommand(const DrainCallCtx& call, Bytes message) {
    const ClockRequest request(message, [&](Bytes reply) { oscEgressSend(&mEgress, call.source, reply); });
    if (handleClockVerb(mClock, request))
        return true;
    if (const Verb* verb = std::ranges::find(kVerbs, request.verb(), &Verb::name); verb != std::end(kVerbs))
        verb->run({request, call.source, mEgress, mClock, mLinkAudio});
    else
        replyClockUnsupported(mEgress.core(), request);
    return true;
}

void ClockControl::notifyLinkTempo(double bpm) {
    // Only the log line is limited; the notice is sent for every change.
    if (mTempoLog.admit())
        corePrintf(mEgress.core(), "[link] tempo -> %.2f bpm", bpm);
    mEgress.sendClockNotify(tempoNotice(bpm));
}

void ClockControl::notifyLinkPeers(size_t peers) {
    corePrintf(mEgress.core(), "[link] peers -> %zu", peers);
    mEgress.sendClockNotify(peersNotice(peers));
}

void ClockControl::notifyLinkTransport(bool playing, double time) {
    corePrintf(mEgress.core(), "[link] transport -> %s", playing ? "playing" : "stopped");
    mEgress.sendClockNotify(buildOscMessage("/zuzarader/clock/notify/transport", int32_t{playing}, toWireTime(time)));
}

} // namespace zelkor
