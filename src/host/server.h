// The running server: the engine, and what stands between it and its client.
//
//     transport -> gate -> Commands -> engine -> egress pump -> Commands -> transport
//
// The main thread makes it, starts it and shuts it down. Unless `bringUp` failed, `shutDown` must be called.
#pragma once

#include "host/attach_server.h"
#include "host/boot_definitions.h"
#include "host/command_gate.h"
#include "host/commands/commands.h"
#include "host/egress_pump.h"
#include "host/transports.h"
#include "orchestration/zuzarader_engine.h"

namespace zelkor {

class Server {
public:
    /// The options must outlive it.
    explicit Server(const Options& options) : mOptions(options) {}

    /// Gets the engine running and begins to load the boot-time definitions. Throws when it cannot.
    void bringUp();

    /// Opens the doors to clients and prints the banner. False, and logged, when the transport does not start.
    bool serve();

    /// Takes everything down in an order that loses no recording, and logs each step before it is taken.
    void shutDown();

private:
    void startEngine();
    void startCommands();
    void loadBootDefinitions();
    void finishFileCommands();

    uint32_t blocksRun() const;
    void routeInboundPacket(Bytes packet);
    void deliverInboundPacket(Bytes packet);
    void runPendingBeforeRender();
    bool deliverEgressHere();

    // Each member uses only those before it, once the server is down.
    const Options& mOptions;
    CommandGate mGate;
    CommandTransports mTransports;
    IOscTransport* mTransport = nullptr; ///< The chosen one, inside `mTransports`.
    FrontedTransport mFronted;
    std::atomic<Commands*> mCommandsReady = nullptr; ///< For the engine's threads, which may run before it exists.
    ZuzaraderEngine mEngine;
    std::unique_ptr<Commands> mCommands;
    std::optional<EgressPump> mPump;
    std::atomic<EgressPump*> mPumpReady = nullptr; ///< For the engine's threads, which may run before it exists.
    BootDefinitions mBootDefinitions;
    AttachServer mAttach;
};

} // namespace zelkor
