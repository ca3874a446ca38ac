#include "host/transports.h"

#include "core/core_messages.h"
#include "orchestration/command_segment.h"
#include "orchestration/zuzarader_engine.h"
#include "zuzarader/comms/stream_server.h"

#include <mutex>
#include <shared_mutex>

namespace zelkor {
namespace {

using zuzarader::StreamCallbacks;
using zuzarader::StreamServerHandle;

/// Every reply goes to the connection that sent the last packet.
class StreamOscTransport final : public CommandTransport {
public:
    using Listen = std::function<StreamServerHandle(ZuzaraderCore*, StreamCallbacks)>;

    StreamOscTransport(std::string described, const std::string& kind, PacketSink sink, Listen listen)
        : CommandTransport(std::move(described), kind + " (one client)"),
          mSink(std::move(sink)),
          mListen(std::move(listen)) {}
    ~StreamOscTransport() override { stop(); }

    bool start() override {
        // A quick client is heard before `mListen` returns; its reply waits here for the handle.
        const std::lock_guard lock(mServerMutex);
        if (!mServer)
            mServer = mListen(mCore, {std::bind_front(&StreamOscTransport::onPacket, this),
                                      std::bind_front(&StreamOscTransport::onClientGone, this)});
        return mServer != nullptr;
    }

    void stop() override {
        // Stopping waits for the server's threads, which may want the lock to send.
        std::unique_lock lock(mServerMutex);
        const StreamServerHandle stopping = std::move(mServer);
        lock.unlock();
    }

    void setCore(ZuzaraderCore* core) override { mCore = core; }

    bool send(Bytes message, int32_t, uint64_t) override {
        const uint32_t client = mCurrentClient;
        if (client == kNoClient)
            return false;
        const std::shared_lock lock(mServerMutex);
        return zuzarader_comms_send(mServer.get(), client, message);
    }

private:
    static constexpr uint32_t kNoClient = 0;

    void onPacket(uint32_t connection, Bytes packet) {
        mCurrentClient = connection;
        mSink(packet);
    }

    void onClientGone(uint32_t connection) {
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
class ShmTransport final : public CommandTransport {
public:
    ShmTransport(const ZuzaraderEngine& engine, const std::string& endpoint)
        : CommandTransport("SHM command plane (segment via " + endpoint + ")", "SHM command plane"), mEngine(engine) {}

    bool start() override { return mEngine.commandSegment() != nullptr; }

    bool send(Bytes message, int32_t source, uint64_t tag) override {
        CommandSegment* segment = mEngine.commandSegment();
        return segment && segment->writePeerEgress(message, source, tag);
    }

private:
    const ZuzaraderEngine& mEngine;
};

} // namespace

std::unique_ptr<CommandTransport> selectCommandTransport(const Options& options, const ZuzaraderEngine& engine,
                                                         PacketSink sink, std::string& error) {
    if (options.shmCommands)
        return std::make_unique<ShmTransport>(engine, options.shmEndpoint);

    const auto stream = [&](std::string description, const std::string& kind, auto startServer,
                            auto... place) -> std::unique_ptr<CommandTransport> {
        if (!options.secret) {
            error = "no secret: the command transport asks every client for it";
            return nullptr;
        }
        const auto listen = [=, secret = &*options.secret](ZuzaraderCore* core, StreamCallbacks callbacks) {
            return startServer(core, std::move(callbacks), secret, place...);
        };
        return std::make_unique<StreamOscTransport>(std::move(description), kind, std::move(sink), listen);
    };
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

void FrontedTransport::setCore(ZuzaraderCore* core) {
    if (inner)
        inner->setCore(core);
}

bool FrontedTransport::send(Bytes message, int32_t source, uint64_t tag) {
    return (front && front->handleEngineReply(message, source)) || (inner && inner->send(message, source, tag));
}

} // namespace zelkor
