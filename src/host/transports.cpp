/*
 * Turns the options into one transport and puts the front in the path of its replies. `select`
 * builds either a stream transport, which opens its server only in `start`, or one that writes
 * into the engine's shared segment, and stores a pointer to the matching start function. The
 * stream kind remembers which connection spoke last, and that one number, shared between the
 * receiving and sending threads, decides where replies go. `FrontedTransport` wraps whichever was
 * chosen and keeps the replies in order around those the front takes.
 */
#include "host/transports.h"

#include "core/core_messages.h"
#include "orchestration/command_segment.h"
#include "orchestration/zuzarader_engine.h"
#include "zuzarader/comms/stream_server.h"

#include <array>
#include <mutex>
#include <shared_mutex>

namespace zelkor {

using zuzarader::StreamCallbacks;
using zuzarader::StreamServerHandle;

/// Every reply goes to the connection that sent the last packet.
class CommandTransports::StreamOscTransport final : public IOscTransport {
public:
    using Listen = std::function<StreamServerHandle(ZuzaraderCore*, StreamCallbacks)>;

    StreamOscTransport(PacketSink sink, Listen listen) : mSink(std::move(sink)), mListen(std::move(listen)) {}
    // The server's callbacks hold `this`, so its threads are stopped before any member is
    // destroyed.
    ~StreamOscTransport() override { stop(); }

    bool start() {
        // A quick client is heard before `mListen` returns; its reply waits here for the handle.
        const std::lock_guard lock(mServerMutex);
        // A second call leaves a running server alone; after a failed one the handle is still
        // null, so it tries again.
        if (!mServer)
            mServer = mListen(mCore, {std::bind_front(&StreamOscTransport::onPacket, this),
                                      std::bind_front(&StreamOscTransport::onClientGone, this)});
        return mServer != nullptr;
    }

    void stop() {
        // Stopping waits for the server's threads, which may want the lock to send.
        std::unique_lock lock(mServerMutex);
        // The handle is moved out under the lock, but the server itself goes at the closing brace,
        // after the unlock.
        const StreamServerHandle stopping = std::move(mServer);
        lock.unlock();
    }

    void setCore(ZuzaraderCore* core) override { mCore = core; }

    bool send(Bytes message, int32_t, uint64_t) override {
        // Read once, so that the test and the send below use the same connection even if another
        // takes over in between.
        const uint32_t client = mCurrentClient;
        if (client == kNoClient)
            return false;
        const std::shared_lock lock(mServerMutex);
        return zuzarader_comms_send(mServer.get(), client, message);
    }

    /// All go to one client, in as few writes as its socket takes.
    size_t sendAll(std::span<const EgressItem> items) override {
        const uint32_t client = mCurrentClient;
        if (client == kNoClient)
            return items.size();
        const std::shared_lock lock(mServerMutex);
        constexpr size_t kPerWrite = 64;
        std::array<Bytes, kPerWrite> messages;
        size_t lost = 0;
        // 130 replies go as batches of 64, 64 and 2. If the first batch gets only 60 out, 4 are
        // added to `lost` and the next batch is still tried.
        for (size_t at = 0; at < items.size(); at += kPerWrite) {
            const size_t count = std::min(kPerWrite, items.size() - at);
            for (size_t i = 0; i < count; ++i)
                messages[i] = items[at + i].message;
            lost += count - zuzarader_comms_send_all(mServer.get(), client, std::span(messages).first(count));
        }
        return lost;
    }

private:
    // A real connection must not have this number, as its replies would be dropped as having no
    // client.
    static constexpr uint32_t kNoClient = 0;

    void onPacket(uint32_t connection, Bytes packet) {
        // Set before the sink runs, so that a reply to this very packet already finds its
        // connection.
        mCurrentClient = connection;
        mSink(packet);
    }

    void onClientGone(uint32_t connection) {
        // Clears the client only if the one that left is still current. If connection 4 has sent a
        // packet before the end of connection 3 is reported, the exchange fails, and both the
        // current client and the subscriptions stay.
        if (ZuzaraderCore* core = mCore; mCurrentClient.compare_exchange_strong(connection, kNoClient) && core)
            coreClearSubscriptions(core);
    }

    PacketSink mSink;
    Listen mListen;
    std::atomic<ZuzaraderCore*> mCore = nullptr;
    std::atomic<uint32_t> mCurrentClient = kNoClient;
    std::shared_mutex mServerMutex;
    StreamServerHandle mServer;
};

/// Only replies pass here: the engine itself drains the peer's commands.
class CommandTransports::ShmTransport final : public IOscTransport {
public:
    explicit ShmTransport(const ZuzaraderEngine& engine) : mEngine(engine) {}

    void setCore(ZuzaraderCore*) override {}

    /// The engine made the command segment during its bring-up.
    bool planeExists() const { return mEngine.commandSegment() != nullptr; }

    bool send(Bytes message, int32_t source, uint64_t tag) override {
        // Asked for on each send and not kept, because this object is made before the engine has
        // made the segment.
        CommandSegment* segment = mEngine.commandSegment();
        return segment && segment->writePeerEgress(message, source, tag);
    }

private:
    const ZuzaraderEngine& mEngine;
};

// Defined here, where the two nested transport classes are complete, as the `unique_ptr` members
// need that to delete them.
CommandTransports::CommandTransports() = default;
CommandTransports::~CommandTransports() = default;

IOscTransport* CommandTransports::select(const Options& options, const ZuzaraderEngine& engine, PacketSink sink,
                                         std::string& error) {
    mSink = std::move(sink);
    // Tested first, so it wins over a stream transport named in the same options.
    if (options.wantShmCommands) {
        mShm = std::make_unique<ShmTransport>(engine);
        mStart = &CommandTransports::startShmPlane;
        mDescription = "SHM command plane (segment via " + options.shmEndpoint + ")";
        mLabel = "SHM command plane";
        return mShm.get();
    }

    const auto stream = [&](std::string description, const std::string& kind, auto startServer,
                            auto... place) -> IOscTransport* {
        if (!options.secret) {
            error = "no secret: the command transport asks every client for it";
            return nullptr;
        }
        // Runs only later, in `start`. The port, address or path is therefore copied into it,
        // while the secret is just a pointer into `options`.
        const auto listen = [=, secret = &*options.secret](ZuzaraderCore* core, StreamCallbacks callbacks) {
            return startServer(core, std::move(callbacks), secret, place...);
        };
        mStream = std::make_unique<StreamOscTransport>(mSink, listen);
        mStart = &CommandTransports::startStreamServer;
        mDescription = std::move(description);
        mLabel = kind + " (one client)";
        return mStream.get();
    };
    // The first that is set wins: with both a port and a socket path, only TCP is opened.
    if (options.tcpPort > 0)
        return stream("TCP port " + std::to_string(options.tcpPort), "TCP", zuzarader::zuzarader_comms_start_tcp,
                      static_cast<uint32_t>(options.tcpPort), options.bindAddress);
    if (const std::string& path = options.unixSocketPath; !path.empty())
        return stream("UDS stream socket " + path, "UDS stream socket", zuzarader::zuzarader_comms_start_unix, path);
    if (const std::string& name = options.pipeName; !name.empty())
        return stream("named pipe " + name, "named pipe", zuzarader::zuzarader_comms_start_pipe, name);

    error = "no command transport chosen";
    return nullptr;
}

bool CommandTransports::start() { return mStart && (this->*mStart)(); }

void CommandTransports::stop() {
    if (mStream)
        mStream->stop();
}

bool CommandTransports::startStreamServer() { return mStream->start(); }

// There is nothing to launch, so starting only checks that the engine's bring-up left a segment
// behind.
bool CommandTransports::startShmPlane() { return mShm->planeExists(); }

void FrontedTransport::setCore(ZuzaraderCore* core) {
    if (inner)
        inner->setCore(core);
}

bool FrontedTransport::send(Bytes message, int32_t source, uint64_t tag) {
    // A reply that the front consumes counts as sent; false means that neither the front nor the
    // transport took it.
    return (front && front->handleEngineReply(message, source)) || (inner && inner->send(message, source, tag));
}

size_t FrontedTransport::sendAll(std::span<const EgressItem> items) {
    if (!inner)
        return IOscTransport::sendAll(items);
    // The replies that the front cannot take go on together; those before one that it may take go before it sees it.
    size_t lost = 0;
    // The first reply not yet dealt with. Of A, B, C and D, where the front may take only C, A and
    // B go out when the loop reaches C. If the front takes C, `run` becomes 3 and D goes alone at
    // the end; if not, it becomes 2 and C goes with D.
    size_t run = 0;
    for (size_t i = 0; i < items.size(); ++i) {
        if (!front || !front->mayTakeEngineReply(items[i].message, items[i].source))
            continue;
        lost += inner->sendAll(items.subspan(run, i - run));
        run = front->handleEngineReply(items[i].message, items[i].source) ? i + 1 : i;
    }
    return lost + inner->sendAll(items.subspan(run));
}

} // namespace zelkor
