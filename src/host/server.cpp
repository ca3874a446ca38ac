/*
 * Joins the engine, the client transport, the commands and the egress pump, and takes them apart
 * again. `bringUp` picks a transport without starting it, then makes the engine, the commands and
 * the pump in that order; `serve` lets clients in only after that. Client packets and the engine's
 * callbacks pass the gate before they touch the commands or the pump, which is why `shutDown`
 * closes the gate before it destroys either.
 */
#include "host/server.h"

#include "core/shared_memory/metrics.h"
#include "host/console.h"
#include "host/files/definition_files.h"
#include "host/quit.h"

#include <stdexcept>

namespace zelkor {

/// A stream transport has one client at a time.
constexpr int32_t kClientSource = 0;

void Server::bringUp() {
    std::string error;
    // Only chosen here, because the engine is given somewhere to send its replies before `init`;
    // `serve` starts it later.
    mTransport = mTransports.select(mOptions, mEngine, std::bind_front(&Server::routeInboundPacket, this), error);
    if (!mTransport)
        throw std::runtime_error(error);

    startEngine();
    startCommands();
    // Comes after `startCommands`, so that the replies it delivers already meet the front.
    mPump.emplace(mEngine.boundary(), mFronted, printDebugLine);
    mPumpReady = &*mPump;
    logLine("egress: both rings drained here, through the client API");
    if (mOptions.loadDefinitionsAtBoot)
        loadBootDefinitions();
}

bool Server::serve() {
    if (!mTransports.start()) {
        logLine("ERROR: command transport failed to start (" + mTransports.description() + ")");
        return false;
    }
    if (mOptions.makeShmSegment)
        startAttachEndpoint(mAttach, mEngine, mOptions.shmEndpoint, mOptions.secret ? &*mOptions.secret : nullptr);
    printBootBanner(bannerInfo(), mEngine.currentDevice(), mTransports.label());
    return true;
}

void Server::shutDown() {
    logLine("shutdown: stopping the shared-memory server");
    mAttach.stop();

    logLine("shutdown: letting no more commands in");
    mBootDefinitions.stop();
    mGate.close();

    logLine("shutdown: stopping the egress pump");
    mEngine.announceShutdown(); // While the pump and the transport can still deliver it.
    mPumpReady = nullptr;
    mPump.reset();

    logLine("shutdown: finishing the file commands");
    // The commands hold the transport directly, so they finish while it can still send.
    finishFileCommands();

    logLine("shutdown: closing the command transport");
    mTransports.stop();

    logLine("shutdown: shutting the engine down");
    mEngine.shutdown();

    logLine("shutdown: done");
}

void Server::startEngine() {
    mFronted.inner = mTransport;
    mEngine.replyTransport = &mFronted;
    mEngine.onPrint = printEngineText;

    ZuzaraderEngine::Config config = mOptions;
    config.hostDrainsEgress = true;
    config.deliverEgressHere = std::bind_front(&Server::deliverEgressHere, this);
    // `Commands` is given the same flag in `startCommands`, so the two have to agree.
    if (config.manualAudioPump)
        config.beforeRenderBlock = std::bind_front(&Server::runPendingBeforeRender, this);
    // A rebuild inside `init` finds no commands yet and skips this step.
    config.onBeforeRebuild = [this] {
        mGate.admit([this] {
            if (Commands* commands = mCommandsReady.load())
                commands->beforeRebuild();
        });
    };
    mEngine.init(config);
}

void Server::startCommands() {
    mCommands = std::make_unique<Commands>(mEngine.openClientBoundary(), *mTransport, mOptions.manualAudioPump);
    mCommands->summaryText = commandsSummary(bannerInfo());
    mCommands->quitHook = requestQuitFromCommands;
    mFronted.front = mCommands.get();
    mCommandsReady = mCommands.get();
    logLine("commands: " + std::string(mCommands->describe()));
}

void Server::finishFileCommands() {
    mFronted.front = nullptr;
    mCommandsReady = nullptr;
    mCommands.reset(); // It finishes or drops its pending work.
}

// The packets of this load go straight to `deliverInboundPacket`, past the `holdBehind` check that
// may keep the client's packets waiting behind them.
void Server::loadBootDefinitions() {
    // No block runs in this mode until a client asks, so a load at boot would wait with nothing to
    // move it on.
    if (mOptions.manualAudioPump)
        return logLine("synthdefs: not loaded at boot with --render-on-request; "
                       "send /d_loadDir, then /zuzarader/render until /done arrives");
    // Without a device no block may run for a long time, and the client must be able to connect meanwhile.
    mBootDefinitions.start(
        *mCommands, synthDefinitionFolders(), [this] { return blocksRun(); },
        [this](Bytes packet) { mGate.admit([&] { deliverInboundPacket(packet); }); },
        [this](bool hold) { mEngine.holdPeerCommands(hold); });
}

// Gives 0 when the metrics region cannot be had, which reads the same as no block run yet.
uint32_t Server::blocksRun() const {
    BoundarySpan metrics;
    if (boundaryRegion(mEngine.boundary(), BoundaryRegion::metrics, metrics) != BoundaryStatus::Ok)
        return 0;
    return reinterpret_cast<const PerformanceMetrics*>(metrics.bytes.data())->blocks.get();
}

void Server::routeInboundPacket(Bytes packet) {
    mGate.admit([&] {
        if (!mBootDefinitions.holdBehind(packet))
            deliverInboundPacket(packet);
    });
}

void Server::deliverInboundPacket(Bytes packet) {
    if (!mCommands->handleRequest(packet, kClientSource))
        mEngine.submitPacket(packet, kClientSource);
}

void Server::runPendingBeforeRender() {
    // Nothing renders before a client asks, and no client is let in before `mCommands` exists.
    mGate.admit([this] { mCommands->runPending(); });
}

bool Server::deliverEgressHere() {
    // The gate closes before the pump goes.
    bool delivered = false;
    // `delivered` stays false when there is no pump or the gate does not run the call.
    mGate.admit([&] {
        if (EgressPump* pump = mPumpReady.load())
            delivered = pump->deliverHere();
    });
    return delivered;
}

} // namespace zelkor
