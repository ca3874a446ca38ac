// Sends datagrams to hosts of either address family, without waiting for the network: a host given by name is looked
// up when its `PeerAddresses` is made, and after that again in the background.
#pragma once

#include "platform/time.h"
#include "platform/udp_socket.h"
#include "zuzarader/base/bytes.h"

#include <functional>
#include <memory>

namespace zuzarader {

/// At least one of the two is open.
struct OutboundSockets {
    std::optional<zelkor::platform::UdpSocket> ipv4;
    std::optional<zelkor::platform::UdpSocket> ipv6;
};

std::optional<OutboundSockets> open_outbound_sockets();

/// The addresses of one host and port. A name is looked up again on a thread of its own when the last look-up is
/// `refreshAfter` old and addresses are asked for, so that a name that moves is followed and nobody waits for the
/// resolver; while the latest look-up found nothing, there is no address. An address literal is never looked up.
/// One thread at a time may ask.
class PeerAddresses {
public:
    using Resolver = std::function<zelkor::platform::Result<std::vector<zelkor::platform::SocketAddress>>(
        const std::string& host, uint16_t port)>;

    static constexpr std::chrono::seconds kRefreshAfter{1};

    /// Waits for the first look-up. Empty when the host has no address now.
    static std::optional<PeerAddresses> resolve(const std::string& host, uint16_t port,
                                                Resolver resolver = zelkor::platform::resolveHost,
                                                std::chrono::nanoseconds refreshAfter = kRefreshAfter);

    /// The first of the latest addresses that is of a family in which there is a socket.
    std::optional<zelkor::platform::SocketAddress> choose(bool hasIpv4, bool hasIpv6);

private:
    struct Lookup;

    explicit PeerAddresses(std::shared_ptr<Lookup> lookup) : mLookup(std::move(lookup)) {}

    std::shared_ptr<Lookup> mLookup;
};

/// Tries the first of the peer's addresses for which there is a socket, and no other.
bool send_to_host(const OutboundSockets& sockets, PeerAddresses& peer, zelkor::Bytes datagram);

} // namespace zuzarader
