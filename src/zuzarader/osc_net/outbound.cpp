#include "zuzarader/osc_net/outbound.h"

#include "platform/thread.h"
#include "zuzarader/binding/thread_binding.h"

#include <mutex>
#include <thread>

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

/// Shared with the thread of a look-up, which may outlive the peer and the core, and so lies in the process heap.
struct PeerAddresses::Lookup {
    Lookup(const std::string& host, uint16_t port, Resolver resolver, std::chrono::nanoseconds refreshAfter)
        : host(host),
          port(port),
          resolver(std::move(resolver)),
          refreshAfter(refreshAfter),
          isLiteral(parseIpAddress(host).has_value()) {}

    /// On the look-up's own thread.
    void lookUp() noexcept {
        setThreadName("cw-osc-resolve");
        std::vector<SocketAddress> found;
        try {
            if (auto answer = resolver(host, port))
                found = std::move(*answer);
        } catch (const std::exception&) {
            // As if the name had no address: the next look-up may fare better.
        }
        const std::lock_guard guard(mutex);
        std::swap(addresses, found);
        lookedUp = MonotonicClock::now();
        isLooking = false;
    }

    const std::string host;
    const uint16_t port;
    const Resolver resolver;
    const std::chrono::nanoseconds refreshAfter;
    const bool isLiteral;
    std::mutex mutex; ///< Guards the rest.
    std::vector<SocketAddress> addresses;
    MonotonicClock::time_point lookedUp = MonotonicClock::now();
    bool isLooking = false;
};

std::optional<PeerAddresses> PeerAddresses::resolve(const std::string& host, uint16_t port, Resolver resolver,
                                                    std::chrono::nanoseconds refreshAfter) {
    const ScopedBindingKind onTheHeap(BindingKind::Control);
    auto lookup = std::make_shared<Lookup>(host, port, std::move(resolver), refreshAfter);
    auto found = lookup->resolver(host, port);
    if (!found || found->empty())
        return {};
    lookup->addresses = std::move(*found);
    return PeerAddresses(std::move(lookup));
}

std::optional<SocketAddress> PeerAddresses::choose(bool hasIpv4, bool hasIpv6) {
    Lookup& lookup = *mLookup;
    const std::lock_guard guard(lookup.mutex);
    if (!lookup.isLiteral && !lookup.isLooking && MonotonicClock::now() - lookup.lookedUp >= lookup.refreshAfter) {
        try {
            const ScopedBindingKind onTheHeap(BindingKind::Control);
            std::thread([shared = mLookup] { shared->lookUp(); }).detach();
            lookup.isLooking = true;
        } catch (const std::exception&) {
            // No thread now: the addresses that there are serve until a later datagram tries again.
        }
    }
    for (const SocketAddress& address : lookup.addresses)
        if (address.ip.family == AddressFamily::ipv4 ? hasIpv4 : hasIpv6)
            return address;
    return {};
}

std::optional<OutboundSockets> open_outbound_sockets() {
    OutboundSockets sockets{openSender(AddressFamily::ipv4), openSender(AddressFamily::ipv6)};
    if (!sockets.ipv4 && !sockets.ipv6)
        return {};
    return sockets;
}

bool send_to_host(const OutboundSockets& sockets, PeerAddresses& peer, zelkor::Bytes datagram) {
    const auto address = peer.choose(sockets.ipv4.has_value(), sockets.ipv6.has_value());
    if (!address)
        return false;
    const auto& socket = address->ip.family == AddressFamily::ipv4 ? sockets.ipv4 : sockets.ipv6;
    return !socket->send(datagram, *address);
}

} // namespace zuzarader
