#include "host/server.h"

#include "host/console.h"
#include "host/files/definition_files.h"
#include "host/quit.h"

#include <stdexcept>

namespace zelkor {

/// A stream transport has one client at a time.
constexpr int32_t kClientSource = 0;

void Server::bringUp() {
    std::string error;
    mTransport = selectCommandTransport(mOptions, mEngine, std::bind_front(&Server::routeInboundPacket, this), error);
    if (!mTransport)
        throw std::runtime_error(error);

    startEngine();
    startCommands();
    mPump.emplace(mEngine.boundary(), mFronted, printDebugLine);
    logLine("egress: both rings drained here, through the client API");
    if (mOptions.loadDefinitionsAtBoot)
        loadBootDefinitions();
}

bool Server::serve() {
    if (!mTransport->start()) {
        logLine("ERROR: command transport failed to start (" + mTransport->description + ")");
        return false;
    }
    if (mOptions.makeShmSegment)
        startAttachEndpoint(mAttach, mEngine, mOptions.shmEndpoint, mOptions.secret ? &*mOptions.secret : nullptr);
    printBootBanner(mEngine, mTransport->label);
    return true;
}

void Server::shutDown() {
    logLine("shutdown: stopping the shared-memory server");
    mAttach.stop();

    logLine("shutdown: letting no more commands in");
    mGate.close();

    logLine("shutdown: stopping the egress pump");
    mEngine.announceShutdown(); // While the pump and the transport can still deliver it.
    mPump.reset();

    logLine("shutdown: finishing the file commands");
    mFronted.front = nullptr;
    mCommandsReady = nullptr;
    mCommands.reset();

    logLine("shutdown: closing the command transport");
    mTransport->stop();

    logLine("shutdown: shutting the engine down");
    mEngine.shutdown();

    logLine("shutdown: done");
}

void Server::startEngine() {
    mFronted.inner = mTransport.get();
    mEngine.replyTransport = &mFronted;
    mEngine.onPrint = printEngineText;

    ZuzaraderEngine::Config config = mOptions;
    config.hostDrainsEgress = true;
    if (config.manualAudioPump)
        config.beforeRenderBlock = std::bind_front(&Server::runPendingBeforeRender, this);
    config.beforeRebuild = [this] {
        mGate.admit([this] {
            if (Commands* commands = mCommandsReady.load())
                commands->beforeRebuild();
        });
    };
    mEngine.init(config);
}

void Server::startCommands() {
    mCommands = std::make_unique<Commands>(mEngine.openClientBoundary(), *mTransport, mOptions.manualAudioPump);
    mCommands->summaryText = commandsSummary();
    mCommands->quitHook = requestQuit;
    mFronted.front = mCommands.get();
    mCommandsReady = mCommands.get();
    logLine("commands: " + std::string(mCommands->describe()));
}

void Server::loadBootDefinitions() {
    if (mOptions.manualAudioPump)
        return logLine("synthdefs: not loaded at boot with --render-on-request; "
                       "send /d_loadDir, then /zuzarader/render until /done arrives");
    for (const std::string& folder : synthDefinitionFolders()) {
        std::string error;
        const bool loaded = mCommands->loadDefinitionFolder(folder, error);
        logLine(loaded ? "synthdefs: loaded " + folder : "synthdefs: none from " + folder + " (" + error + ")");
    }
}

void Server::routeInboundPacket(Bytes packet) {
    mGate.admit([&] {
        if (!mCommands->handleRequest(packet, kClientSource))
            mEngine.submitPacket(packet, kClientSource);
    });
}

void Server::runPendingBeforeRender() {
    // Nothing renders before a client asks, and no client is let in before `mCommands` exists.
    mGate.admit([this] { mCommands->runPending(); });
}

} // namespace zelkor
