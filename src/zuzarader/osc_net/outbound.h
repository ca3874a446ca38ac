// Sends datagrams to hosts of either address family. A host given by name is looked up at every call, so the caller
// may wait for the network; an address literal never does.
#pragma once

#include "platform/udp_socket.h"
#include "zuzarader/base/bytes.h"

namespace zuzarader {

/// At least one of the two is open.
struct OutboundSockets {
    std::optional<zelkor::platform::UdpSocket> ipv4;
    std::optional<zelkor::platform::UdpSocket> ipv6;
};

std::optional<OutboundSockets> open_outbound_sockets();

/// Tries the first of the host's addresses for which there is a socket, and no other.
bool send_to_host(const OutboundSockets& sockets, const std::string& host, uint16_t port, zelkor::Bytes datagram);

bool host_resolves(const std::string& host, uint16_t port);

} // namespace zuzarader
