/*
 * Sends and receives datagrams on a bound socket. `receive` never waits, but the socket itself is
 * blocking, so `send` may wait for buffer space.
 */
#include "platform/udp_socket.h"

#include "platform/linux/last_error.h"
#include "platform/linux/native_address.h"

#include <unistd.h>

namespace zelkor::platform {

Result<UdpSocket> UdpSocket::bind(const SocketAddress& address) {
    Descriptor descriptor(socket(nativeFamily(address.ip.family), SOCK_DGRAM | SOCK_CLOEXEC, 0));
    if (!descriptor)
        return lastError();
    // Has to precede the bind. It keeps IPv4 traffic off the socket, so an IPv4 socket can use the
    // same port.
    if (address.ip.family == AddressFamily::ipv6 && !setSocketOption(descriptor, IPPROTO_IPV6, IPV6_V6ONLY, 1))
        return lastError();
    if (NativeAddress native(address); ::bind(descriptor.number(), native.data(), native.size) != 0)
        return lastError();
    return UdpSocket(std::move(descriptor));
}

// A datagram longer than the buffer is cut, and the size is what fitted. A size of 0 is a valid
// empty datagram.
Result<UdpSocket::Datagram> UdpSocket::receive(std::span<uint8_t> buffer) const {
    NativeAddress sender;
    const ssize_t size =
        recvfrom(mDescriptor.number(), buffer.data(), buffer.size(), MSG_DONTWAIT, sender.data(), &sender.size);
    if (size < 0)
        return lastError();
    return Datagram{static_cast<size_t>(size), sender.portable()};
}

std::error_code UdpSocket::send(std::span<const uint8_t> bytes, const SocketAddress& to) const {
    NativeAddress native(to);
    const auto sent = TEMP_FAILURE_RETRY(
        sendto(mDescriptor.number(), bytes.data(), bytes.size(), MSG_NOSIGNAL, native.data(), native.size));
    return sent < 0 ? lastError() : std::error_code();
}

void UdpSocket::setSendBuffer(int bytes) const { setSocketOption(mDescriptor, SOL_SOCKET, SO_SNDBUF, bytes); }

// Tells which port the system chose when the socket was bound to port 0.
Result<SocketAddress> UdpSocket::localAddress() const { return localAddressOf(mDescriptor); }

} // namespace zelkor::platform
