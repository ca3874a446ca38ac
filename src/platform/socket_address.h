// Internet addresses, and finding them by name.
#pragma once

#include "platform/result.h"

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace zelkor::platform {

enum class AddressFamily : uint8_t { ipv4, ipv6 };

struct IpAddress {
    AddressFamily family = AddressFamily::ipv4;
    std::array<uint8_t, 16> bytes{}; ///< In network order. IPv4 uses the first four.

    static IpAddress any(AddressFamily family) { return {family, {}}; }
    static IpAddress loopback(AddressFamily family);

    bool isLoopback() const;
    /// "127.0.0.1" or "::1".
    std::string text() const;

    bool operator==(const IpAddress&) const = default;
};

struct SocketAddress {
    IpAddress ip;
    uint16_t port = 0;
    uint32_t scope = 0; ///< The interface of a link-local IPv6 address.

    /// "127.0.0.1:9000" or "[::1]:9000".
    std::string text() const;
};

/// The address that `text` spells out as dotted IPv4 or as IPv6; empty for anything else, names included.
std::optional<IpAddress> parseIpAddress(const std::string& text);

/// The addresses of `host` in the system's order of preference. A literal is converted at once; a name may keep the
/// caller waiting for the network.
Result<std::vector<SocketAddress>> resolveHost(const std::string& host, uint16_t port);

} // namespace zelkor::platform
