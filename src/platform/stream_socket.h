// Byte streams between processes: TCP, and sockets in the file system for this machine alone.
//
// Only `send` and `receiveWaiting` wait; for other input, sleep in `waitForInput`. A call with nothing to do fails with
// `std::errc::operation_would_block`. One thread may receive while another sends.
#pragma once

#include "platform/descriptor.h"
#include "platform/socket_address.h"

#include <span>
#include <string_view>

namespace zelkor::platform {

class StreamSocket {
public:
    StreamSocket() = default;
    explicit StreamSocket(Descriptor descriptor) : mDescriptor(std::move(descriptor)) {}

    /// The number of bytes read; 0 when the peer has closed.
    Result<size_t> receive(std::span<uint8_t> buffer) const;

    /// As `receive`, but sleeps until something comes, the peer closes or the socket is shut down: one call to the
    /// system where `waitForInput` and `receive` take two. From its first call on, the socket's reads wait; sends, and
    /// `receive`, still return at once.
    Result<size_t> receiveWaiting(std::span<uint8_t> buffer) const;

    /// Writes all of `head` and then all of `body`, or fails: with `std::errc::timed_out` when the deadline passes.
    std::error_code send(std::span<const uint8_t> head, std::span<const uint8_t> body, Deadline deadline) const;

    /// Writes what there is room for of `parts`, one after another, in one call that does not wait: the number of
    /// bytes written, from the front. Fails with `std::errc::operation_would_block` when there is room for none.
    /// Beyond `kMostParts`, the rest is left for the next call.
    Result<size_t> sendSome(std::span<const std::span<const uint8_t>> parts) const;
    static constexpr size_t kMostParts = 256;

    /// Returns once there is room to send, or when the peer has gone (the next send then says why). Fails with
    /// `std::errc::timed_out` when the deadline passes first.
    std::error_code waitForRoom(Deadline deadline) const;

    /// Writes a short packet at once, and gives the process at the other end of a local socket copies of at most four
    /// descriptors with it.
    std::error_code sendWithDescriptors(std::span<const uint8_t> packet,
                                        std::span<const Descriptor* const> descriptors) const;

    /// Ends both directions, which also releases any thread that waits on the socket.
    void shutDown() const;

    const Descriptor& descriptor() const { return mDescriptor; }

private:
    Descriptor mDescriptor;
};

class StreamListener {
public:
    virtual ~StreamListener() = default;

    /// The next client that is waiting.
    virtual Result<StreamSocket> accept() const = 0;

    const Descriptor& descriptor() const { return mDescriptor; }

protected:
    explicit StreamListener(Descriptor descriptor) : mDescriptor(std::move(descriptor)) {}
    StreamListener(StreamListener&&) = default;

private:
    Descriptor mDescriptor;
};

class TcpListener final : public StreamListener {
public:
    /// Port 0 lets the system choose.
    static Result<TcpListener> listen(const SocketAddress& address);

    /// The client's socket sends small packets at once.
    Result<StreamSocket> accept() const override;
    Result<SocketAddress> localAddress() const;

private:
    using StreamListener::StreamListener;
};

/// Listens at a path that only this user can open, and removes the file when it ends.
class LocalSocket final : public StreamListener {
public:
    /// A socket that a dead process left at `path` is replaced. A live one, or any other kind of file, is left alone
    /// and the call fails, as it does for a path too long for a socket.
    static Result<LocalSocket> listen(const std::string& path);

    /// Where the socket called "`stem`-`name`" belongs: in the user's runtime folder, else in the temporary folder
    /// named by the environment, else in /tmp with the user's number after the stem.
    static std::string defaultPath(std::string_view stem, std::string_view name);
    /// The same for the socket called "`stem`.sock".
    static std::string defaultPath(std::string_view stem);

    LocalSocket(LocalSocket&& other) noexcept;
    ~LocalSocket() override;

    /// Clients that belong neither to this user nor to root are closed and passed over.
    Result<StreamSocket> accept() const override;

private:
    LocalSocket(Descriptor descriptor, std::string path);

    std::string mPath;
};

} // namespace zelkor::platform
