#include "zuzarader/osc_net/outbound.h"

namespace zuzarader {

using namespace zelkor::platform;

namespace {

/// Room for the largest datagram and its headers.
constexpr int kSendBufferBytes = 69603;

std::optional<UdpSocket> openSender(AddressFamily family) {
    auto socket = UdpSocket::bind({IpAddress::any(family)});
    if (!socket)
        return {};
    socket->setSendBuffer(kSendBufferBytes);
    return std::move(*socket);
}

} // namespace

std::optional<OutboundSockets> open_outbound_sockets() {
    OutboundSockets sockets{openSender(AddressFamily::ipv4), openSender(AddressFamily::ipv6)};
    if (!sockets.ipv4 && !sockets.ipv6)
        return {};
    return sockets;
}

bool send_to_host(const OutboundSockets& sockets, const std::string& host, uint16_t port, zelkor::Bytes datagram) {
    const auto addresses = resolveHost(host, port);
    if (!addresses)
        return false;
    for (const SocketAddress& address : *addresses)
        if (const auto& socket = address.ip.family == AddressFamily::ipv4 ? sockets.ipv4 : sockets.ipv6)
            return !socket->send(datagram, address);
    return false;
}

bool host_resolves(const std::string& host, uint16_t port) {
    const auto addresses = resolveHost(host, port);
    return addresses && !addresses->empty();
}

} // namespace zuzarader
