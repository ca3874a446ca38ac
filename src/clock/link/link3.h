// What differs in Link 3, which has no Link Audio. Only link_node.cpp includes this.
#pragma once

#include "clock/link/link_internals.h"
#include "clock/link/link_node.h"

// Link's own socket set-up, and one option more. By default Linux hands a multicast socket the group's traffic from
// every interface; peers then seem to be on the wrong one, and the session falls apart and forms again endlessly.
template <>
template <>
inline auto ableton::link::platform::IoContext::openMulticastSocket<ableton::discovery::v1::kMaxMessageSize>(
    const ::asio::ip::address_v4& address) -> Socket<discovery::v1::kMaxMessageSize> {
    namespace ip = ::asio::ip;
    using HearAllInterfaces = ::asio::detail::socket_option::boolean<IPPROTO_IP, IP_MULTICAST_ALL>;
    const ip::udp::endpoint group = discovery::multicastEndpoint();

    Socket<discovery::v1::kMaxMessageSize> result(*mpService);
    ip::udp::socket& socket = result.mpImpl->mSocket;
    socket.set_option(HearAllInterfaces(false));
    socket.set_option(ip::udp::socket::reuse_address(true));
    socket.set_option(ip::udp::socket::broadcast(!address.is_loopback()));
    socket.set_option(ip::multicast::enable_loopback(address.is_loopback()));
    socket.set_option(ip::multicast::outbound_interface(address));
    socket.bind({ip::address_v4::any(), group.port()});
    socket.set_option(ip::multicast::join_group(group.address().to_v4(), address));
    return result;
}

#include <ableton/Link.hpp>

namespace zelkor {

/// Link, with an audio network in which nobody publishes and nobody listens.
class LinkBinding : public LinkAudioNetwork {
public:
    static constexpr bool kHasAudio = false;

    LinkBinding(double tempo, const std::string&) : link(tempo) {}

    void enableAudio(bool) {}
    void setPeerName(const std::string&) {}

    static void describe(const ableton::link::PeerState& peer, PeerInfo& info) {
        info.address = peer.endpoint.address().to_string();
        info.port = peer.endpoint.port();
    }

    bool hasAudio() const override { return false; }
    int64_t clockMicros() const override { return link.clock().micros().count(); }
    std::vector<ChannelInfo> channels() const override { return {}; }
    std::unique_ptr<LinkAudioOutlet> publish(const std::string&, size_t) override { return nullptr; }
    std::unique_ptr<LinkAudioInlet> subscribe(const LinkId&, Receiver) override { return nullptr; }
    const LinkAudioTimeline* captureTimeline() override { return nullptr; }

    ableton::Link link;
};

} // namespace zelkor
