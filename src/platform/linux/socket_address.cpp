/*
 * Converts addresses between raw bytes, text and the system's structures, and turns host names
 * into lists of addresses. What the system hands back, from the resolver or from a socket, passes
 * through `NativeAddress::portable`. Address bytes stay in network order throughout, so only ports
 * are swapped.
 */
#include "platform/socket_address.h"

#include "platform/linux/last_error.h"
#include "platform/linux/native_address.h"

#include <arpa/inet.h>
#include <netdb.h>

#include <cstring>
#include <memory>

namespace zelkor::platform {
namespace {

constexpr uint8_t kLoopbackNetwork = 127;

class ResolverCategory final : public std::error_category {
    const char* name() const noexcept override { return "resolver"; }
    std::string message(int code) const override { return gai_strerror(code); }
};

// Error codes compare categories by address, so resolver errors must all refer to this one object.
constinit const ResolverCategory kResolverCategory;

} // namespace

IpAddress IpAddress::loopback(AddressFamily family) {
    IpAddress ip{family};
    if (family == AddressFamily::ipv4)
        ip.bytes = {kLoopbackNetwork, 0, 0, 1};
    else
        ip.bytes.back() = 1;
    return ip;
}

bool IpAddress::isLoopback() const {
    return family == AddressFamily::ipv4 ? bytes[0] == kLoopbackNetwork : *this == loopback(family);
}

std::string IpAddress::text() const {
    char buffer[INET6_ADDRSTRLEN];
    return inet_ntop(nativeFamily(family), bytes.data(), buffer, sizeof buffer);
}

std::string SocketAddress::text() const {
    return (ip.family == AddressFamily::ipv4 ? ip.text() + ":" : "[" + ip.text() + "]:") + std::to_string(port);
}

NativeAddress::NativeAddress(const SocketAddress& address) {
    const auto store = [this](const auto& native) {
        size = sizeof native;
        std::memcpy(&storage, &native, size);
    };
    if (address.ip.family == AddressFamily::ipv4) {
        sockaddr_in native{AF_INET, htons(address.port), {}, {}};
        std::memcpy(&native.sin_addr, address.ip.bytes.data(), sizeof native.sin_addr);
        store(native);
    } else {
        sockaddr_in6 native{AF_INET6, htons(address.port), 0, {}, address.scope};
        std::memcpy(&native.sin6_addr, address.ip.bytes.data(), sizeof native.sin6_addr);
        store(native);
    }
}

SocketAddress NativeAddress::portable() const {
    SocketAddress address;
    // This branch leaves the family at its default, so a fresh `SocketAddress` must be IPv4. Any
    // family other than AF_INET is read as IPv6.
    if (storage.ss_family == AF_INET) {
        sockaddr_in native;
        std::memcpy(&native, &storage, sizeof native);
        std::memcpy(address.ip.bytes.data(), &native.sin_addr, sizeof native.sin_addr);
        address.port = ntohs(native.sin_port);
    } else {
        sockaddr_in6 native;
        std::memcpy(&native, &storage, sizeof native);
        std::memcpy(address.ip.bytes.data(), &native.sin6_addr, sizeof native.sin6_addr);
        address.ip.family = AddressFamily::ipv6;
        address.port = ntohs(native.sin6_port);
        address.scope = native.sin6_scope_id;
    }
    return address;
}

Result<SocketAddress> localAddressOf(const Descriptor& socket) {
    NativeAddress native;
    if (getsockname(socket.number(), native.data(), &native.size) != 0)
        return lastError();
    return native.portable();
}

// Accepts numeric addresses only. One with a scope, such as fe80::1%eth0, does not parse here, so
// `resolveHost` passes it on to the resolver, which can supply the scope.
std::optional<IpAddress> parseIpAddress(const std::string& text) {
    for (const AddressFamily family : {AddressFamily::ipv4, AddressFamily::ipv6}) {
        IpAddress ip{family};
        if (inet_pton(nativeFamily(family), text.c_str(), ip.bytes.data()) == 1)
            return ip;
    }
    return {};
}

Result<std::vector<SocketAddress>> resolveHost(const std::string& host, uint16_t port) {
    if (const auto literal = parseIpAddress(host))
        return std::vector{SocketAddress{*literal, port}};

    // One socket type gives each address once. AI_ADDRCONFIG would hide loopback on a machine with no network.
    addrinfo hints{};
    hints.ai_socktype = SOCK_DGRAM;
    addrinfo* first = nullptr;
    // The resolver has its own numbering, apart from `errno`. Only EAI_SYSTEM says that the reason
    // is in `errno`, which has to be read before another call changes it.
    if (const int code = getaddrinfo(host.c_str(), nullptr, &hints, &first); code != 0)
        return code == EAI_SYSTEM ? lastError() : std::error_code(code, kResolverCategory);
    // Frees the list even if growing the vector throws.
    const std::unique_ptr<addrinfo, void (*)(addrinfo*)> owner(first, freeaddrinfo);

    std::vector<SocketAddress> addresses;
    for (const addrinfo* entry = first; entry; entry = entry->ai_next) {
        NativeAddress native;
        std::memcpy(&native.storage, entry->ai_addr, entry->ai_addrlen);
        // No service was named in the lookup, so the entries carry no port and the caller's is
        // filled in here.
        addresses.emplace_back(native.portable()).port = port;
    }
    return addresses;
}

} // namespace zelkor::platform
