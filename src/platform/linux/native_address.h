/*
 * Carries addresses between the portable `SocketAddress` and the form the system's socket calls
 * use, with an option setter beside it.
 */
#pragma once

#include "platform/descriptor.h"
#include "platform/socket_address.h"

#include <netinet/in.h>
#include <sys/socket.h>

namespace zelkor::platform {

constexpr int nativeFamily(AddressFamily family) { return family == AddressFamily::ipv4 ? AF_INET : AF_INET6; }

/// A `SocketAddress` as the socket calls take and fill it.
struct NativeAddress {
    NativeAddress() = default;
    explicit NativeAddress(const SocketAddress& address);

    sockaddr* data() { return reinterpret_cast<sockaddr*>(&storage); }
    SocketAddress portable() const;

    sockaddr_storage storage{};
    // Calls that fill the storage read this as the room they have, then overwrite it with the
    // length they used. The converting constructor sets it to the length of its address.
    socklen_t size = sizeof storage;
};

Result<SocketAddress> localAddressOf(const Descriptor& socket);

inline bool setSocketOption(const Descriptor& socket, int level, int option, int value) {
    return setsockopt(socket.number(), level, option, &value, sizeof value) == 0;
}

} // namespace zelkor::platform
