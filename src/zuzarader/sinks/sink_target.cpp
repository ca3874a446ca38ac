/*
 * Turns a sink's type and text into the object that delivers its messages. OSC text is parsed,
 * resolved and given sockets before a target exists, so a failure in any of these steps shows as
 * null when the sink is made. MIDI text goes to the hook if one is set at that moment, and
 * otherwise to the manager's ports. That choice holds for the target's life.
 */
#include "zuzarader/sinks/sink_target.h"

#include "zuzarader/osc_net/outbound.h"
#include "zuzarader/sinks/midi_output.h"

#include <charconv>

namespace zuzarader {
namespace {

using zelkor::Bytes;

struct Peer {
    std::string host;
    uint16_t port;
};

class OscTarget final : public SinkTarget {
public:
    OscTarget(PeerAddresses peer, OutboundSockets sockets) : mPeer(std::move(peer)), mSockets(std::move(sockets)) {}

    bool deliver(Bytes message, TimeTag) override { return send_to_host(mSockets, mPeer, message); }

private:
    PeerAddresses mPeer;
    OutboundSockets mSockets;
};

class MidiOutputTarget final : public SinkTarget {
public:
    MidiOutputTarget(std::string_view port, std::shared_ptr<MidiOutputManager> manager)
        : mPort(port, runtimeMemory()), mManager(std::move(manager)) {}

    bool deliver(Bytes message, TimeTag) override {
        mManager->midi_output_send(mPort, message);
        // The manager reports nothing back, so true says only that the message was handed over.
        return true;
    }

private:
    std::pmr::string mPort;
    std::shared_ptr<MidiOutputManager> mManager;
};

class MidiHookTarget final : public SinkTarget {
public:
    MidiHookTarget(std::string_view port, const MidiHookField& hook) : mPort(port, runtimeMemory()), mHook(hook) {}

    bool isDirect() const override { return true; }

    bool deliver(Bytes message, TimeTag time) override {
        // Loaded once, so that the pointer tested is the pointer called even if another thread
        // changes the field in between. With no hook set the delivery fails; it does not fall back
        // to the ports.
        const MidiSinkHook* hook = mHook.load();
        return hook && hook->deliver(hook->context, mPort, message, time);
    }

private:
    std::pmr::string mPort;
    const MidiHookField& mHook;
};

std::optional<uint16_t> parsePort(std::string_view text) {
    // from_chars does not accept a leading plus itself.
    if (text.starts_with('+'))
        text.remove_prefix(1);
    uint16_t port = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), port);
    // The whole text must be the number: "80x" stops early at the x, and "70000" does not fit 16
    // bits.
    if (error != std::errc() || end != text.data() + text.size() || port == 0)
        return {};
    return port;
}

std::optional<Peer> parsePeer(std::string_view text) {
    const bool bracketed = text.starts_with('[');
    // Where the colon before the port must stand. In "[::1]:9000" the bracket closes at 4, so this
    // is 5 and the host is the 3 characters from 1. Without brackets the last colon counts. If the
    // closing bracket is missing, npos + 1 wraps to 0, where the text has "[" and not a colon; if
    // there is no colon at all, npos fails the size check.
    const size_t colon = bracketed ? text.find(']') + 1 : text.rfind(':');
    if (colon >= text.size() || text[colon] != ':')
        return {};
    const std::string_view host = bracketed ? text.substr(1, colon - 2) : text.substr(0, colon);
    const auto port = parsePort(text.substr(colon + 1));
    if (host.empty() || !port)
        return {};
    return Peer{std::string(host), *port};
}

std::unique_ptr<SinkTarget> makeOscTarget(std::string_view text) {
    const auto peer = parsePeer(text);
    auto addresses = peer ? PeerAddresses::resolve(peer->host, peer->port) : std::nullopt;
    if (!addresses)
        return nullptr;
    auto sockets = open_outbound_sockets();
    return sockets ? std::make_unique<OscTarget>(std::move(*addresses), std::move(*sockets)) : nullptr;
}

std::unique_ptr<SinkTarget> makeMidiTarget(std::string_view port, const MidiHookField& hook) {
    if (hook.load())
        return std::make_unique<MidiHookTarget>(port, hook);
    auto manager = midi_output_manager();
    // "*" names no port to open: it reaches whichever ports are open at the time of each message.
    if (!manager || (port != "*" && !manager->midi_output_open_port(port)))
        return nullptr;
    return std::make_unique<MidiOutputTarget>(port, std::move(manager));
}

} // namespace

std::unique_ptr<SinkTarget> makeSinkTarget(SinkType type, std::string_view text, const MidiHookField& hook) {
    switch (type) {
    case SinkType::midi: return makeMidiTarget(text, hook);
    case SinkType::osc: return makeOscTarget(text);
    default: return nullptr;
    }
}

} // namespace zuzarader
