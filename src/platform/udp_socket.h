// Datagrams. Receiving never waits (it fails with `std::errc::operation_would_block`); sending waits only for room in
// the socket's own buffer.
#pragma once

#include "platform/descriptor.h"
#include "platform/socket_address.h"

#include <span>

namespace zelkor::platform {

class UdpSocket {
public:
    struct Datagram {
        size_t size;
        SocketAddress sender;
    };

    /// Fails when the port is taken. An IPv6 socket serves IPv6 alone. Port 0 lets the system choose.
    static Result<UdpSocket> bind(const SocketAddress& address);

    Result<Datagram> receive(std::span<uint8_t> buffer) const;
    std::error_code send(std::span<const uint8_t> bytes, const SocketAddress& to) const;

    /// A wish; the system may grant another size.
    void setSendBuffer(int bytes) const;
    Result<SocketAddress> localAddress() const;

    const Descriptor& descriptor() const { return mDescriptor; }

private:
    explicit UdpSocket(Descriptor descriptor) : mDescriptor(std::move(descriptor)) {}

    Descriptor mDescriptor;
};

} // namespace zelkor::platform
