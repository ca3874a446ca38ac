/*
 * Implements stream connections and their listeners, over TCP and over local socket files. A
 * listener opens a socket, binds it and listens, and its `accept` yields a `StreamSocket`. Sockets
 * start out non-blocking: `send` loops over `sendSome` and sleeps in `waitForRoom` when the
 * system's buffer is full, while `receiveWaiting` may switch its socket to blocking. The other
 * transfers ask for non-blocking behaviour on each call, so that switch does not affect them.
 * Local sockets also manage their file, from replacing a stale one to removing their own.
 */
#include "platform/stream_socket.h"

#include "platform/linux/last_error.h"
#include "platform/linux/native_address.h"
#include "platform/linux/poll.h"

#include <fcntl.h>
#include <netinet/tcp.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <cstring>

namespace zelkor::platform {
namespace {

constexpr int kBacklog = 128;
// An accepted socket does not inherit these from its listener on Linux, so `acceptFrom` passes
// them again.
constexpr int kSocketFlags = SOCK_NONBLOCK | SOCK_CLOEXEC;

Descriptor openStream(int family) { return Descriptor(socket(family, SOCK_STREAM | kSocketFlags, 0)); }

Result<StreamSocket> acceptFrom(const Descriptor& listener) {
    Descriptor client(accept4(listener.number(), nullptr, nullptr, kSocketFlags));
    if (!client)
        return lastError();
    return StreamSocket(std::move(client));
}

// `iovec` has no const form. Dropping const is sound only because the vectors go to `sendmsg`,
// which reads from them.
iovec toIovec(std::span<const uint8_t> bytes) { return {const_cast<uint8_t*>(bytes.data()), bytes.size()}; }

const sockaddr* asSockaddr(const sockaddr_un& address) { return reinterpret_cast<const sockaddr*>(&address); }

/// True for a socket file behind which nobody listens.
bool isAbandoned(const sockaddr_un& address) {
    struct stat file;
    // `lstat` does not follow links, so a symbolic link is never taken for a socket file, and
    // neither is a regular file.
    if (lstat(address.sun_path, &file) != 0 || !S_ISSOCK(file.st_mode))
        return false;
    const Descriptor probe = openStream(AF_UNIX);
    // Only a refused connection proves that nobody listens. Any other failure, such as a full
    // queue or a missing permission, leaves the file alone.
    return connect(probe.number(), asSockaddr(address), sizeof address) != 0 && errno == ECONNREFUSED;
}

// Binds first and looks at the existing file only if the address is in use, so an unrelated error
// never leads to a file being removed. After removing an abandoned file it tries once more, and
// that second result is final.
std::error_code bindToPath(const Descriptor& socket, const std::string& path) {
    sockaddr_un address{AF_UNIX, {}};
    // An empty path would bind an abstract name, which no file mode protects.
    if (path.empty() || path.find('\0') != std::string::npos)
        return make_error_code(std::errc::invalid_argument);
    // One byte must remain for the terminating zero, which comes from the zeroed array because
    // `copy` writes none. `lstat` and `unlink` read the field as a C string.
    if (path.size() >= sizeof address.sun_path)
        return make_error_code(std::errc::filename_too_long);
    path.copy(address.sun_path, path.size());

    const auto tryBind = [&] {
        return bind(socket.number(), asSockaddr(address), sizeof address) == 0 ? std::error_code() : lastError();
    };
    const std::error_code error = tryBind();
    if (error != std::errc::address_in_use || !isAbandoned(address))
        return error;
    unlink(address.sun_path);
    return tryBind();
}

// Accepts a peer running as this process's effective user or as root, going by the credentials the
// kernel recorded for the connection. If they cannot be read, the answer is no.
bool isTrustedPeer(const StreamSocket& client) {
    ucred peer;
    socklen_t size = sizeof peer;
    return getsockopt(client.descriptor().number(), SOL_SOCKET, SO_PEERCRED, &peer, &size) == 0 &&
           (peer.uid == geteuid() || peer.uid == 0);
}

// A variable that is set but empty counts as unset. The shared /tmp needs the user's number to
// keep users apart: for stem "app" and user 1000 this gives "/tmp/app-1000", which `defaultPath`
// completes to "/tmp/app-1000.sock".
std::string pathStart(std::string_view stem) {
    for (const char* variable : {"XDG_RUNTIME_DIR", "TMPDIR"})
        if (const char* folder = std::getenv(variable); folder && *folder)
            return std::string(folder).append("/").append(stem);
    return std::string("/tmp/").append(stem).append("-").append(std::to_string(geteuid()));
}

} // namespace

// Never waits: with nothing to read it returns the would-block error. A size of 0 for a non-empty
// buffer means that the peer has finished sending.
Result<size_t> StreamSocket::receive(std::span<uint8_t> buffer) const {
    const ssize_t size = recv(mDescriptor.number(), buffer.data(), buffer.size(), MSG_DONTWAIT);
    if (size < 0)
        return lastError();
    return static_cast<size_t>(size);
}

// Tries to read first and deals with the blocking mode only when nothing is there, so the mode is
// changed at most once in the usual case. The change outlasts the call, and later calls simply
// sleep in `recv`.
Result<size_t> StreamSocket::receiveWaiting(std::span<uint8_t> buffer) const {
    const int number = mDescriptor.number();
    while (true) {
        const ssize_t size = recv(number, buffer.data(), buffer.size(), 0);
        if (size >= 0)
            return static_cast<size_t>(size);
        if (errno != EAGAIN && errno != EWOULDBLOCK)
            return lastError();
        // The socket was made to return at once. Should it stay so, sleep until something comes.
        const int flags = fcntl(number, F_GETFL);
        // Waits in `waitForInput` if the flags cannot be read or changed, or if the socket was
        // blocking already. Without that wait, the loop would spin.
        if (flags < 0 || (flags & O_NONBLOCK) == 0 || fcntl(number, F_SETFL, flags & ~O_NONBLOCK) != 0)
            if (const Result<ReadySet> ready = waitForInput({&mDescriptor}, std::nullopt); !ready)
                return ready.error();
    }
}

// Sends head and body as one run of bytes, in one system call when there is room. The deadline is
// consulted only while waiting for room. After an error, part of the data may already have gone
// out, and the caller is not told how much.
std::error_code StreamSocket::send(std::span<const uint8_t> head, std::span<const uint8_t> body,
                                   Deadline deadline) const {
    while (!head.empty() || !body.empty()) {
        const std::span<const uint8_t> parts[] = {head, body};
        const Result<size_t> sent = sendSome(parts);
        if (sent) {
            // The bytes sent count against the head first. With a head of 8, a body of 100 and 50
            // sent, the head becomes empty and the body loses 42.
            const size_t ofHead = std::min(*sent, head.size());
            head = head.subspan(ofHead);
            body = body.subspan(*sent - ofHead);
        } else if (sent.error() != std::errc::operation_would_block) {
            return sent.error();
        } else if (const std::error_code error = waitForRoom(deadline)) {
            return error;
        }
    }
    return {};
}

// Makes one successful send at most and returns its size, which may end in the middle of a part.
// Parts beyond `kMostParts` are left out, so the caller must continue from the returned count.
Result<size_t> StreamSocket::sendSome(std::span<const std::span<const uint8_t>> parts) const {
    std::array<iovec, kMostParts> vectors;
    const size_t count = std::min(parts.size(), vectors.size());
    std::ranges::transform(parts.first(count), vectors.begin(), toIovec);
    msghdr message{};
    message.msg_iov = vectors.data();
    message.msg_iovlen = count;
    while (true) {
        // MSG_NOSIGNAL turns a closed connection into an error code instead of a SIGPIPE.
        const ssize_t sent = sendmsg(mDescriptor.number(), &message, MSG_DONTWAIT | MSG_NOSIGNAL);
        if (sent >= 0)
            return static_cast<size_t>(sent);
        if (errno == EAGAIN || errno == EWOULDBLOCK)
            return make_error_code(std::errc::operation_would_block);
        if (errno != EINTR)
            return lastError();
    }
}

std::error_code StreamSocket::waitForRoom(Deadline deadline) const {
    pollfd room{.fd = mDescriptor.number(), .events = POLLOUT, .revents = 0};
    return pollUntil({&room, 1}, deadline);
}

// Passes up to four open descriptors along with the packet. It neither waits for room nor resumes:
// a partial send is reported as `message_size`, since the descriptors belong to a single message.
std::error_code StreamSocket::sendWithDescriptors(std::span<const uint8_t> packet,
                                                  std::span<const Descriptor* const> descriptors) const {
    int numbers[4];
    if (descriptors.size() > std::size(numbers))
        return make_error_code(std::errc::invalid_argument);
    std::ranges::transform(descriptors, numbers, &Descriptor::number);

    iovec part = toIovec(packet);
    // The header macros treat this buffer as a `cmsghdr`, hence the alignment.
    alignas(cmsghdr) uint8_t control[CMSG_SPACE(sizeof numbers)] = {};
    msghdr message{};
    message.msg_iov = &part;
    message.msg_iovlen = 1;
    if (const size_t size = descriptors.size() * sizeof(int); size != 0) {
        message.msg_control = control;
        // The space includes padding and the length below does not. With three descriptors on a
        // 64-bit system, the data is 12 bytes, the length 28 and the space 32.
        message.msg_controllen = CMSG_SPACE(size);
        cmsghdr* rights = CMSG_FIRSTHDR(&message);
        rights->cmsg_len = CMSG_LEN(size);
        rights->cmsg_level = SOL_SOCKET;
        rights->cmsg_type = SCM_RIGHTS;
        std::memcpy(CMSG_DATA(rights), numbers, size);
    }

    const ssize_t sent = sendmsg(mDescriptor.number(), &message, MSG_DONTWAIT | MSG_NOSIGNAL);
    if (sent < 0)
        return lastError();
    return static_cast<size_t>(sent) == packet.size() ? std::error_code() : make_error_code(std::errc::message_size);
}

void StreamSocket::shutDown() const { shutdown(mDescriptor.number(), SHUT_RDWR); }

Result<TcpListener> TcpListener::listen(const SocketAddress& address) {
    Descriptor descriptor = openStream(nativeFamily(address.ip.family));
    if (!descriptor)
        return lastError();
    // Lets a restarted server bind while the connections of the last one linger.
    setSocketOption(descriptor, SOL_SOCKET, SO_REUSEADDR, 1);
    NativeAddress native(address);
    if (bind(descriptor.number(), native.data(), native.size) != 0 || ::listen(descriptor.number(), kBacklog) != 0)
        return lastError();
    return TcpListener(std::move(descriptor));
}

// TCP_NODELAY lets small writes leave at once instead of being held back to be merged. A failure
// to set it does not cost the connection.
Result<StreamSocket> TcpListener::accept() const {
    auto client = acceptFrom(descriptor());
    if (client)
        setSocketOption(client->descriptor(), IPPROTO_TCP, TCP_NODELAY, 1);
    return client;
}

Result<SocketAddress> TcpListener::localAddress() const { return localAddressOf(descriptor()); }

LocalSocket::LocalSocket(Descriptor descriptor, std::string path)
    : StreamListener(std::move(descriptor)), mPath(std::move(path)) {}

// The base takes only its own part of `other`, so the path can still be read afterwards. Emptying
// it keeps the moved-from object from deleting the file in its destructor.
LocalSocket::LocalSocket(LocalSocket&& other) noexcept
    : StreamListener(std::move(other)), mPath(std::exchange(other.mPath, {})) {}

LocalSocket::~LocalSocket() {
    if (!mPath.empty())
        unlink(mPath.c_str());
}

Result<LocalSocket> LocalSocket::listen(const std::string& path) {
    Descriptor descriptor = openStream(AF_UNIX);
    if (!descriptor)
        return lastError();
    if (const std::error_code error = bindToPath(descriptor, path))
        return error;

    // Nobody can connect before `listen`, so the file is never open to others.
    LocalSocket socket(std::move(descriptor), path);
    // `socket` already owns the path, so a failure here removes the file again on return.
    if (chmod(path.c_str(), S_IRUSR | S_IWUSR) != 0 || ::listen(socket.descriptor().number(), kBacklog) != 0)
        return lastError();
    return socket;
}

std::string LocalSocket::defaultPath(std::string_view stem, std::string_view name) {
    return pathStart(stem).append("-").append(name);
}

std::string LocalSocket::defaultPath(std::string_view stem) { return pathStart(stem).append(".sock"); }

// A client of another user is reported like an empty queue, so the caller goes on waiting instead
// of treating it as a failure of the listener.
Result<StreamSocket> LocalSocket::accept() const {
    auto client = acceptFrom(descriptor());
    if (client && !isTrustedPeer(*client))
        return make_error_code(std::errc::operation_would_block);
    return client;
}

} // namespace zelkor::platform
