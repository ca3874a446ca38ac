#include "zuzarader/comms/stream_server.h"

#include "platform/stream_socket.h"
#include "platform/thread.h"
#include "zuzarader/base/rate_limiter.h"
#include "zuzarader/base/text.h"
#include "zuzarader/comms/frame_buffer.h"
#include "zuzarader/osc_net/exposure.h"
#include "zuzarader/wait/ready.h"

#include <list>
#include <mutex>
#include <thread>

namespace zuzarader {

using namespace zelkor::platform;
using zelkor::Bytes;

namespace {

constexpr std::chrono::seconds kProofTime(2);
constexpr std::chrono::seconds kReplyTime(2);
constexpr uint64_t kRefusalsLogged = 5;
/// Connections that have yet to prove the secret. A newcomer beyond them closes the oldest, so that strangers who keep
/// connecting cannot keep the rightful client out, nor make a thread each.
constexpr size_t kMaxWaiting = 4;

enum class Transport { tcp, local };

/// Shared by the thread that reads it and by whoever is sending. A local socket's connection is one of these too.
struct TcpConnection {
    TcpConnection(uint32_t id, StreamSocket socket) : id(id), socket(std::move(socket)) {}

    /// Releases the reader and any sender. True for the first caller.
    bool close() {
        const bool first = !closed.exchange(true);
        socket.shutDown();
        return first;
    }

    /// Once its thread is done, so that the descriptor goes at once rather than when the list is next tidied. The
    /// caller holds the server's list lock, under which alone others shut the socket down.
    void release() {
        close(); // first, so that a send under way fails at once and lets go of `sending`
        const std::lock_guard guard(sending);
        socket = {};
    }

    const uint32_t id;
    StreamSocket socket; ///< Replaced only by `release`.
    const Deadline proofDeadline = deadlineAfter(kProofTime);
    std::mutex sending; ///< Keeps the frames of different senders apart.
    std::atomic<bool> admitted = false;
    std::atomic<bool> closed = false;
    std::atomic<bool> displaced = false; ///< Closed unproven to make room for a newcomer.
    std::atomic<bool> finished = false;  ///< Its thread has nothing left to do.
    std::unique_lock<std::mutex> turn;   ///< Its thread's, from its first callback to its last.
};

/// Why the reading of a connection ended.
struct Ending {
    enum Kind { gone, refused, overCap, fault };

    Kind kind;
    std::string reason = {}; ///< Of a fault.
};

} // namespace

/// One thread accepts, and each connection has one that reads it.
class StreamServer {
public:
    struct Setup {
        Transport transport;
        ZuzaraderCore* log;
        StreamCallbacks callbacks;
        ClientSecret secret;
        std::unique_ptr<StreamListener> listener;
        uint16_t port = 0;
    };

    static StreamServerHandle start(Setup setup);
    ~StreamServer();

    size_t send(uint32_t id, std::span<const Bytes> packets);
    uint16_t port() const { return mState.setup.port; }
    uint64_t refusedCount() const { return mState.refused.count(); }

private:
    struct Session {
        std::shared_ptr<TcpConnection> connection;
        std::jthread reader;
    };

    StreamServer(Setup setup, WakeEvent stop);

    bool isTcp() const { return mState.setup.transport == Transport::tcp; }
    size_t countOpen(auto predicate) const;

    void acceptClients();
    void open(StreamSocket socket);
    void serve(TcpConnection& connection);
    Ending read(TcpConnection& connection);
    std::optional<Ending> checkProof(TcpConnection& connection, FrameBuffer& frames);
    std::optional<Ending> deliver(TcpConnection& connection, FrameBuffer& frames);
    void report(const TcpConnection& connection, const Ending& ending);

    /// What the acceptor, the connections' threads and the senders share. A local socket's server keeps the same.
    struct TcpServerState {
        const Setup setup;
        const WakeEvent wake; ///< The wake pair, never cleared, so that one signal stops every thread.
        std::atomic<bool> stopping = false;
        zelkor::RateLimiter refused = zelkor::RateLimiter::firstThenEvery(kRefusalsLogged, 0);
        uint32_t next_id = 1;
        std::mutex mutex = {}; ///< Guards the list, and makes admission one step. Never held while waiting.
        /// A failed send closes a connection whose packets are still being delivered. The next client's wait for them.
        std::mutex turn = {};
        std::list<Session> sessions = {}; ///< The connections and their threads.
    };

    TcpServerState mState;
    std::jthread mAcceptor;
};

StreamServerHandle StreamServer::start(Setup setup) try {
    auto stop = wake_pair_new();
    return StreamServerHandle(stop ? new StreamServer(std::move(setup), std::move(*stop)) : nullptr);
} catch (const std::exception&) {
    return nullptr;
}

StreamServer::StreamServer(Setup setup, WakeEvent stop)
    : mState{std::move(setup), std::move(stop)}, mAcceptor([this] { acceptClients(); }) {}

StreamServer::~StreamServer() {
    mState.stopping = true;
    wake_pair_wake(mState.wake);
    mAcceptor.join();
    // Only the acceptor changed the list. Every reader ends before any entry goes, because they still look at it.
    {
        const std::lock_guard guard(mState.mutex);
        for (Session& session : mState.sessions)
            session.connection->close();
    }
    for (Session& session : mState.sessions)
        session.reader.join();
}

size_t StreamServer::countOpen(auto predicate) const {
    return std::ranges::count_if(mState.sessions, [&](const Session& session) {
        return !session.connection->closed && predicate(*session.connection);
    });
}

void StreamServer::acceptClients() {
    setThreadName("cw-osc-accept");
    while (!mState.stopping) {
        if (auto client = mState.setup.listener->accept()) {
            open(std::move(*client));
        } else if (const auto error = waitToRetry(mState.wake, mState.setup.listener->descriptor(), client.error())) {
            log_line(mState.setup.log, "[osc] stream server stopped accepting: its wait failed: %s",
                     error.message().c_str());
            return;
        }
    }
}

void StreamServer::open(StreamSocket socket) try {
    const std::lock_guard guard(mState.mutex);
    mState.sessions.remove_if([](const Session& session) { return session.connection->finished.load(); });

    // The admitted client, if any, is not among these, and is never displaced.
    const auto waiting = [](const TcpConnection& connection) { return !connection.admitted; };
    if (countOpen(waiting) >= kMaxWaiting) {
        const auto oldest = std::ranges::find_if(mState.sessions, [&](const Session& session) {
            return !session.connection->closed && waiting(*session.connection);
        });
        oldest->connection->displaced = true;
        oldest->connection->close();
    }
    std::list<Session> fresh(1);
    Session& session = fresh.front();
    session.connection = std::make_shared<TcpConnection>(mState.next_id++, std::move(socket));
    session.reader = std::jthread([this, &connection = *session.connection] { serve(connection); });
    mState.sessions.splice(mState.sessions.end(), fresh);
} catch (const std::exception&) {
    // No thread or no memory for this client: its socket closes, and the next may fare better.
}

void StreamServer::serve(TcpConnection& connection) {
    setThreadName(isTcp() ? "cw-osc-stream" : "cw-osc-pipe");
    Ending ending{Ending::gone};
    try {
        ending = read(connection);
        if (connection.displaced)
            ending = {Ending::refused};
    } catch (const std::exception& error) {
        ending = {Ending::fault, std::string("read failed: ") + error.what()};
    }
    connection.close();
    report(connection, ending);
    {
        const std::lock_guard guard(mState.mutex);
        connection.release();
    }
    // Only now may the next client's packets be delivered, so that an answer to one of them tells that this
    // connection's descriptor is gone.
    connection.turn = {};
    connection.finished = true;
}

Ending StreamServer::read(TcpConnection& connection) {
    for (FrameBuffer frames; !connection.closed;) {
        // An admitted client has no deadline, and its socket is shut down to end the read.
        if (!connection.admitted) {
            const auto ready = waitForInput({&connection.socket.descriptor()}, connection.proofDeadline);
            if (!ready)
                return {Ending::fault, "wait failed: " + ready.error().message()};
            if (ready->none())
                return {Ending::refused};
        }

        const auto received = connection.admitted ? connection.socket.receiveWaiting(frames.room())
                                                  : connection.socket.receive(frames.room());
        if (!received && is_transient_io_error(received.error()))
            continue;
        if (!received)
            return {Ending::fault, "read failed: " + received.error().message()};
        if (*received == 0)
            break;
        frames.commit(*received);

        if (const auto ending = connection.admitted ? deliver(connection, frames) : checkProof(connection, frames))
            return *ending;
    }
    return {Ending::gone};
}

std::optional<Ending> StreamServer::checkProof(TcpConnection& connection, FrameBuffer& frames) {
    if (frames.nextLength().value_or(kAuthPacketBytes) != kAuthPacketBytes)
        return Ending{Ending::refused};
    const auto proof = frames.take();
    if (!proof)
        return {};
    const bool proven = zuzarader_comms_check_auth(&mState.setup.secret, *proof);
    // The frame is in our own buffer; the secret it carries is not left there.
    secret_wipe({const_cast<uint8_t*>(proof->data()), proof->size()});
    if (!proven)
        return Ending{Ending::refused};

    std::unique_lock guard(mState.mutex);
    if (connection.closed)
        return Ending{Ending::refused};
    if (countOpen([](const TcpConnection& other) { return other.admitted.load(); }) != 0)
        return Ending{Ending::overCap};
    connection.admitted = true;
    guard.unlock();
    connection.turn = std::unique_lock(mState.turn);
    return deliver(connection, frames);
}

std::optional<Ending> StreamServer::deliver(TcpConnection& connection, FrameBuffer& frames) {
    while (const auto length = frames.nextLength()) {
        if (*length == 0 || *length > kMaxStreamFrameBytes)
            return Ending{Ending::fault, "protocol violation (bad frame length)"};
        const auto packet = frames.take();
        if (!packet)
            break;
        mState.setup.callbacks.on_packet(connection.id, *packet);
    }
    return {};
}

void StreamServer::report(const TcpConnection& connection, const Ending& ending) {
    if (ending.kind == Ending::refused && mState.refused.admit())
        log_line(mState.setup.log,
                 "[osc] stream conn %u refused — its first frame was not the secret, or it sent none in time",
                 connection.id);
    if (ending.kind == Ending::overCap && !isTcp())
        log_line(mState.setup.log, "[osc] pipe conn %u closed — over the connection cap", connection.id);
    if (!connection.admitted || mState.stopping)
        return;
    if (ending.kind == Ending::fault && isTcp())
        log_line(mState.setup.log, "[osc] stream conn %u dropped — %s", connection.id, ending.reason.c_str());
    mState.setup.callbacks.on_closed(connection.id);
}

namespace {

/// Writes the packets as frames, in as few calls as the socket takes them. Each frame has `kReplyTime` from when the
/// one before it was written, as it would have had alone. The number of frames written whole; `error` says why the
/// next was not.
size_t writeFrames(const StreamSocket& socket, std::span<const Bytes> packets, std::error_code& error) {
    constexpr size_t kFramesPerCall = StreamSocket::kMostParts / 2;
    size_t written = 0;
    while (written < packets.size()) {
        const size_t count = std::min(kFramesPerCall, packets.size() - written);
        std::array<std::array<uint8_t, StreamFrame::kLengthBytes>, kFramesPerCall> lengths;
        std::array<Bytes, 2 * kFramesPerCall> parts;
        for (size_t i = 0; i < count; ++i) {
            lengths[i] = StreamFrame::lengthField(packets[written + i].size());
            parts[2 * i] = lengths[i];
            parts[2 * i + 1] = packets[written + i];
        }
        const size_t end = written + count;
        size_t next = 0; // the first part not yet written whole
        Deadline deadline = deadlineAfter(kReplyTime);
        while (written < end) {
            const Result<size_t> sent = socket.sendSome(std::span(parts).subspan(next, 2 * count - next));
            if (!sent && sent.error() != std::errc::operation_would_block) {
                error = sent.error();
                return written;
            }
            if (!sent) {
                if ((error = socket.waitForRoom(deadline)))
                    return written;
                continue;
            }
            size_t bytes = *sent;
            while (next < 2 * count && bytes >= parts[next].size()) {
                bytes -= parts[next].size();
                if (next++ % 2 == 1) {
                    ++written;
                    deadline = deadlineAfter(kReplyTime);
                }
            }
            if (bytes > 0)
                parts[next] = parts[next].subspan(bytes);
        }
    }
    return written;
}

} // namespace

size_t StreamServer::send(uint32_t id, std::span<const Bytes> packets) {
    std::unique_lock listGuard(mState.mutex);
    const auto session =
        std::ranges::find(mState.sessions, id, [](const Session& entry) { return entry.connection->id; });
    if (session == mState.sessions.end())
        return 0;
    const std::shared_ptr<TcpConnection> connection = session->connection;
    listGuard.unlock();

    std::unique_lock sendGuard(connection->sending);
    if (!connection->admitted || connection->closed)
        return 0;
    std::error_code error;
    const size_t written = writeFrames(connection->socket, packets, error);
    if (written == packets.size())
        return written;

    // Part of the frame may be out, so the connection closes before anybody else can write to it.
    const bool first = connection->close();
    sendGuard.unlock();
    if (first && isTcp())
        log_line(mState.setup.log, "[osc] stream conn %u dropped — reply write failed: %s", id,
                 error.message().c_str());
    else if (first)
        log_line(mState.setup.log, "[osc] pipe conn %u dropped — reply write failed or timed out", id);
    return written;
}

namespace {

/// Listens on the first of the host's addresses that allows it.
std::unique_ptr<TcpListener> listenOnTcp(ZuzaraderCore* log, const std::string& host, uint16_t port) {
    const auto addresses = resolveHost(host, port);
    std::string failure = addresses ? "could not resolve to any addresses" : addresses.error().message();
    for (size_t i = 0; addresses && i < addresses->size(); ++i) {
        auto listener = TcpListener::listen((*addresses)[i]);
        if (listener)
            return std::make_unique<TcpListener>(std::move(*listener));
        failure = listener.error().message();
    }
    log_line(log, "[osc] TCP bind %s:%u failed: %s", host.c_str(), port, failure.c_str());
    return nullptr;
}

} // namespace

StreamServerHandle zuzarader_comms_start_tcp(ZuzaraderCore* log, StreamCallbacks callbacks, const ClientSecret* secret,
                                             uint32_t port, std::string_view bindAddress) {
    if (!secret) {
        log_line(log, "[osc] TCP not started: no secret");
        return nullptr;
    }
    if (port > UINT16_MAX)
        return nullptr;
    if (bindAddress.empty() || !zelkor::isValidUtf8(bindAddress))
        bindAddress = "127.0.0.1";

    auto listener = listenOnTcp(log, std::string(bindAddress), static_cast<uint16_t>(port));
    if (!listener)
        return nullptr;
    if (const auto local = listener->localAddress()) {
        log_exposed_binding(log, "TCP", *local, "the secret crosses the network in the clear");
        port = local->port;
    }
    return StreamServer::start(
        {Transport::tcp, log, std::move(callbacks), *secret, std::move(listener), static_cast<uint16_t>(port)});
}

StreamServerHandle zuzarader_comms_start_unix(ZuzaraderCore* log, StreamCallbacks callbacks, const ClientSecret* secret,
                                              std::string_view path) {
    if (!secret) {
        log_line(log, "[osc] named pipe not started: no secret");
        return nullptr;
    }
    if (path.empty())
        return nullptr;

    const std::string file(path);
    auto socket = LocalSocket::listen(file);
    if (!socket) {
        log_line(log, "[osc] named pipe create %s failed (name in use?)", file.c_str());
        return nullptr;
    }
    return StreamServer::start(
        {Transport::local, log, std::move(callbacks), *secret, std::make_unique<LocalSocket>(std::move(*socket))});
}

StreamServerHandle zuzarader_comms_start_pipe(ZuzaraderCore* log, StreamCallbacks callbacks, const ClientSecret* secret,
                                              std::string_view name) {
    const bool isBareName = !name.empty() && name.find('/') == std::string_view::npos;
    return zuzarader_comms_start_unix(log, std::move(callbacks), secret,
                                      isBareName ? LocalSocket::defaultPath(name) : std::string(name));
}

void zuzarader_comms_stop(StreamServer* server) { delete server; }

bool zuzarader_comms_send(StreamServer* server, uint32_t connection, Bytes packet) {
    return server && server->send(connection, {&packet, 1}) == 1;
}

size_t zuzarader_comms_send_all(StreamServer* server, uint32_t connection, std::span<const Bytes> packets) {
    return server ? server->send(connection, packets) : 0;
}

uint16_t zuzarader_comms_bound_port(const StreamServer& server) { return server.port(); }
uint64_t zuzarader_comms_refused_count(const StreamServer& server) { return server.refusedCount(); }

} // namespace zuzarader
