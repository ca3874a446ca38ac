// The audio side of the server, as a host sees it: one object that keeps the order of bring-up and of shutdown.
//
// One thread sets the hooks, calls `init` and later `shutdown`. Between the two, any thread may call the rest. Whatever
// a failed `init` has built, `shutdown` or the destructor releases.
#pragma once

#include "core/client_boundary.h"
#include "core/osc_transport.h"
#include "orchestration/devices/device_entry.h"
#include "orchestration/engine_config.h"
#include "orchestration/engine_hooks.h"
#include "orchestration/engine_status.h"
#include "orchestration/refusal_log.h"

namespace zelkor {

class CommandSegment;
class ShmSegment;
struct EngineParts;

/// The name under which the process appears to audio, MIDI and Link registries. `init` sets it.
std::string& appName();

class ZuzaraderEngine {
public:
    using Config = EngineConfig;

    ZuzaraderEngine();
    ~ZuzaraderEngine();

    /// Where replies go; not owned. Without one they go to `onReply`.
    IOscTransport* replyTransport = nullptr;
    /// These two are called on the drain's thread, and only when the host does not drain the egress rings itself.
    std::function<void(Bytes message, int32_t source)> onReply;
    std::function<void(std::string_view line)> onPrint;
    /// Asked last in `init`, which fails with any text it gives.
    std::function<std::string()> startCheck;
    /// Taken by `init`; see `EngineHooks`.
    decltype(EngineHooks::onSwapEvent) onSwapEvent;
    decltype(EngineHooks::openWithoutSession) openWithoutSession;
    decltype(EngineHooks::restartVeto) restartVeto;
    decltype(EngineHooks::driverRateQuery) driverRateQuery;
    decltype(EngineHooks::deviceLaneTurn) deviceLaneTurn;

    /// Throws `std::runtime_error` when there is nothing to run. A synthesis engine that refuses to start is not such a
    /// case: it leaves the state `error`, in which clients are still answered. A second call does nothing.
    void init(const Config& config);
    void shutdown();
    /// The first step of `shutdown`, for a host that must deliver the last change of state before it stops its egress
    /// pump and its transport: logs and announces "stopped", and lets no recovery or switch of devices begin.
    void announceShutdown();

    EngineState state() const;

    /// Hands one packet to the engine. A refusal is counted and logged.
    BoundaryStatus submitPacket(Bytes packet, int32_t source);

    /// Keeps what the shared-memory command peer sends for the engine waiting in its ring, behind what the host is
    /// still to send, or lets it go on. Its control verbs are not held.
    void holdPeerCommands(bool hold);

    /// A boundary of the caller's own, to be closed before `shutdown`. Null while the engine is not up.
    OwnedBoundary openClientBoundary();

    /// Renders whole blocks on the caller's thread until at least `frames` are done, and returns how many are. Only
    /// with `Config::manualAudioPump`.
    uint32_t renderFrames(uint32_t frames);

    /// One pass over the control rings, with `Config::externalControlDrain`.
    void drainControl();

    // These two wait for a switch of devices that is under way.
    std::vector<DeviceEntry> listDevices(bool rescan);
    CurrentDevice currentDevice();
    /// Whether the entry failed to open as an input beside the current device, so that only the output was opened.
    bool isRefusedPair(const CurrentDevice& current, const DeviceEntry& entry);

    // Each is null while the engine has none.
    ZuzaraderCore* core() const { return mCore; }
    ClientBoundary* boundary() const; ///< The one through which the egress rings are read.
    const ShmSegment* shmSegment() const;
    CommandSegment* commandSegment() const;
    EngineParts* parts() const { return mParts.get(); }

private:
    struct Controls;

    void takeCore(const Config& config);
    void initEngine();
    void startCore();
    void startControlPlane();
    void stopThreads();
    void releaseCore();

    ZuzaraderCore* mCore = nullptr;
    RefusalLog mRefusals;
    std::unique_ptr<IOscTransport> callbackTransport;
    std::unique_ptr<EngineParts> mParts;
    std::unique_ptr<Controls> mControls;
};

} // namespace zelkor
