/*
 * Brings the engine up and down around a core and a set of parts. `init` takes a core, builds the
 * parts, starts the core, then the control plane, then audio; `shutdown` stops the threads before
 * it releases the core, and destroys the parts last. A failed `init` throws and leaves its remains
 * for the next `init` or `shutdown` to clear. The other methods mostly forward to the parts, and
 * give an empty or closed answer while there are none.
 */
#include "orchestration/zuzarader_engine.h"

#include "controllers/gamepad_control.h"
#include "controllers/midi_control.h"
#include "core/core_log.h"
#include "core/shared_memory/arena.h"
#include "orchestration/clock_control.h"
#include "orchestration/devices/device_names.h"
#include "orchestration/engine_parts.h"
#include "orchestration/osc_control.h"
#include "units/families.h"
#include "zuzarader/base/text.h"
#include "zuzarader/handle/core.h"

#include <stdexcept>

namespace zelkor {

namespace {

// `startCore` sets the configured tempo only when it differs from this.
constexpr double kOpeningTempo = 120;

// The reply path when the host supplies no transport of its own. `onReply` is looked up at each
// send, so it may be set after the engine is built; until then a send reports false.
class CallbackTransport final : public IOscTransport {
public:
    explicit CallbackTransport(const ZuzaraderEngine& engine) : mEngine(engine) {}

    bool send(Bytes message, int32_t source, uint64_t) override {
        if (!mEngine.onReply)
            return false;
        mEngine.onReply(message, source);
        return true;
    }

private:
    const ZuzaraderEngine& mEngine;
};

/// Keeps the lines that are logged before there is an arena to carry them.
class HeldLog {
public:
    explicit HeldLog(ZuzaraderCore* core) : mCore(core) { coreHoldLog(core); }
    ~HeldLog() { coreFlushHeldLog(mCore); }

private:
    ZuzaraderCore* mCore;
};

// The terminating NUL counts too, so a text of exactly GUEST_CONFIG_SIZE bytes is refused.
void checkOptionText(const std::string& text) {
    if (text.size() + 1 > GUEST_CONFIG_SIZE)
        throw std::runtime_error(formatText("guest config is %zu bytes with its NUL, but its region holds %u: raise "
                                            "GUEST_CONFIG_SIZE (shared_memory) or send less",
                                            text.size() + 1, GUEST_CONFIG_SIZE));
}

/// A device with a small buffer gets blocks of the same size, and so no added latency.
int32_t chooseBlockSize(int32_t requested, int32_t deviceBuffer) {
    // An explicit request wins over the device's buffer, but is still passed through
    // `runnableBlockFrames`, so the result can differ from what was asked.
    if (requested > 0)
        return static_cast<int32_t>(runnableBlockFrames(static_cast<uint32_t>(requested)));
    return clampOr(deviceBuffer, 128, 32, 128);
}

// The adapters between the control route table and the controls behind it.
bool routeToLinkControl(ClockControl* control, const DrainCallCtx& call, Bytes message) {
    return control->handleLinkCommand(call, message);
}

bool routeToEngineControl(EngineControl* control, const DrainCallCtx& call, Bytes message) {
    return control->handleEngineCommand(call, message);
}

bool routeToMidiControl(MidiControl* control, const DrainCallCtx& call, Bytes message) {
    return control->handleCommand(call, message);
}

bool routeToGamepadControl(GamepadControl* control, const DrainCallCtx& call, Bytes message) {
    return control->handleCommand(call, message);
}

bool routeToOscControl(OscControl* control, const DrainCallCtx& call, Bytes message) {
    return control->handleCommand(call, message);
}

void tickMidiClockOut(EngineParts& parts) {
    // The clock is handed over as a lookup by index, so the scheduler fetches the snapshots it
    // wants.
    parts.midiClockOut.schedule([&](int32_t index) { return parts.clock.snapshot(index); }, parts.clock.now());
}

} // namespace

std::string& appName() {
    static std::string name = productName();
    return name;
}

/// The controls behind the verbs. They join the control plane before its thread starts.
struct ZuzaraderEngine::Controls {
    // Needs a started core, because the arena must exist for its metrics. The routes and the pass
    // reader keep plain pointers into this object and the parts, so the drain must have stopped
    // before either is destroyed.
    explicit Controls(EngineParts& parts)
        : clock(parts.egress, parts.clock, parts.linkAudio),
          midiControl(parts.egress, parts.clock, parts.midiClockOut),
          gamepadControl(parts.egress),
          oscControl(parts.egress) {
        parts.control.controlRoutes().add("clock/", std::bind_front(&routeToLinkControl, &clock));
        parts.control.controlRoutes().defaultHandler = std::bind_front(&routeToEngineControl, &parts.engineControl);
        parts.control.controlRoutes().add("midi/", std::bind_front(&routeToMidiControl, &midiControl));
        parts.control.controlRoutes().add("gamepad/", std::bind_front(&routeToGamepadControl, &gamepadControl));
        oscControl.init(coreArena(parts.core)->metrics, zuzarader::zuzarader_core_sinks(parts.core));
        parts.control.controlRoutes().add("osc/", std::bind_front(&routeToOscControl, &oscControl));
        // MIDI clock output can fall due without a wake, so this reader also supplies the question
        // that `wakeIfNeeded` asks.
        parts.control.gateway().addPassReader([&parts] { tickMidiClockOut(parts); },
                                              [&parts] { return parts.midiClockOut.wantsPass(); });
    }

    /// Ends their threads and callbacks. The drain has stopped.
    void stop() {
        clock.stop();
        midiControl.stop();
        gamepadControl.stop();
        oscControl.stop();
    }

    ClockControl clock;
    MidiControl midiControl;
    GamepadControl gamepadControl;
    OscControl oscControl;
};

// The transport only stores the reference, so it may be given an engine that is still being
// constructed.
ZuzaraderEngine::ZuzaraderEngine() : callbackTransport(std::make_unique<CallbackTransport>(*this)) {}

ZuzaraderEngine::~ZuzaraderEngine() {
    // An exception that left a destructor would end the program. The log gets a null core because
    // `shutdown` may already have given the core up.
    try {
        shutdown();
    } catch (const std::exception& error) {
        corePrintf(nullptr, "[engine] shutdown threw in the destructor: %s", error.what());
    } catch (...) {
        corePrintf(nullptr, "[engine] shutdown threw in the destructor");
    }
}

void ZuzaraderEngine::init(const Config& config) {
    // A second call on a running engine does nothing, and its config is ignored.
    if (mParts && mParts->status.initialised())
        return;
    if (mParts)
        shutdown(); // What an earlier attempt left behind.

    takeCore(config);
    // Checked before any part is built, so an oversized text fails early.
    checkOptionText(config.engineOptions);

    // Lives until `init` returns or throws, so the held lines are flushed either way.
    const HeldLog heldLog(mCore);
    if (!config.appName.empty())
        appName() = config.appName;
    mParts = std::make_unique<EngineParts>(mCore, config, mRefusals);
    mParts->hooks = {onSwapEvent, openWithoutSession, restartVeto, driverRateQuery, deviceLaneTurn};
    mParts->status.setState(EngineState::booting, "init");
    mParts->clock.setStartTime(config.fixedStartTime, config.startTime);
    mParts->devices.chooseBootDevice();
    initEngine();
}

// A core passed in the config is taken over: `releaseCore` shuts it down just like one made here.
// A core still held from an attempt that failed before the parts existed is used again, ahead of
// the config's.
void ZuzaraderEngine::takeCore(const Config& config) {
    if (!mCore)
        mCore = config.core ? config.core : zuzarader::zuzarader_core_new();
    if (!mCore)
        throw std::runtime_error("the engine's core could not be made");
    if (!coreEnsureState(mCore))
        throw std::runtime_error("the engine's core state could not be made");
    if (replyTransport)
        replyTransport->setCore(mCore);
}

// The core comes first, because the control plane connects to its arena. Audio starts once both
// are up.
void ZuzaraderEngine::initEngine() {
    startCore();
    startControlPlane();

    mParts->sources.setAnnouncing(true);
    mParts->devices.startAudioSource();

    // The host's last chance to refuse. A non-empty text aborts the start with the audio source
    // already started, and `shutdown` has to undo it.
    if (const std::string objection = startCheck ? startCheck() : ""; !objection.empty())
        throw std::runtime_error(objection);

    mParts->status.setInitialised(true);
    // A bring-up error does not throw. The engine counts as initialised, so it can still be
    // reached, but its state is `error`.
    if (const char* error = coreBringUpError(mCore))
        mParts->status.setState(EngineState::error, error);
    else
        mParts->status.setState(EngineState::running, "boot");
    mParts->devices.startWatching();
}

void ZuzaraderEngine::startCore() {
    Config& config = mParts->config;
    // Only a negative count means the default of 2; an explicit 0 stays 0. The parts' own copy is
    // corrected, so later readers see the final numbers.
    if (config.outputChannels < 0)
        config.outputChannels = 2;
    config.inputChannels = std::max(config.inputChannels, 0);
    mParts->memory.allocate(mCore, config);

    // A headless engine has no device to ask, so the configured buffer size stands in.
    const int32_t deviceBuffer = config.headless ? config.hardwareBufferSize : currentDevice().format.bufferSize;
    const int32_t blockSize = chooseBlockSize(config.blockSize, deviceBuffer);
    corePrintf(mCore, "[engine] DSP block size = %d samples", blockSize);

    CoreConfig coreConfig;
    coreConfig.sampleRate = config.sampleRate;
    coreConfig.blockFrames = blockSize;
    coreConfig.inputs = config.inputChannels;
    coreConfig.outputs = config.outputChannels;
    coreConfig.families = units::allFamilies();
    coreConfig.optionText = config.engineOptions;
    mParts->memory.lendTo(coreConfig);

    coreSetReservedLanes(mCore, config.reservedLanes);
    reserveLinkAudioLanes(mCore);
    coreRaiseEpochFloor(mCore, std::max(config.epochFloor, 0));
    coreSetCollaborators(
        mCore, {.clock = &mParts->clock, .linkAudio = &mParts->linkAudio, .midiClockOut = &mParts->midiClockOut});
    mParts->processor.startCore(mCore, coreConfig);
    // `startCore` gives no result here; a missing arena is how its failure shows.
    if (!coreArena(mCore))
        throw std::runtime_error("no memory for the engine's arena");

    coreSetLateLimit(mCore, std::max(config.lateLimitMs, 0));
    if (config.defaultTempo != kOpeningTempo)
        mParts->clock.setTempo(config.defaultTempo, 0);
    // Asked after the start, when the core knows its input count. The larger number wins: 4 in the
    // engine and 2 in the config give 4.
    mParts->linkAudio.configureLanes(mCore, config.sampleRate,
                                     std::max(coreEngineInputCount(mCore), coreConfig.inputs));
    // Comes last, as watchers take the magic to mean that the arena is laid out.
    if (ShmSegment* segment = mParts->memory.shmSegment())
        segment->publish();
}

void ZuzaraderEngine::startControlPlane() {
    const Config& config = mParts->config;
    // A missing segment costs only the command plane. The engine logs it and starts without one.
    if (config.shmCommands && !commandSegment())
        corePrintf(mCore, "[engine] WARNING: shmCommands requested but there is no SHM segment (!shmSegment) — command "
                          "plane disabled");

    mParts->egress.init(replyTransport ? replyTransport : callbackTransport.get(), &onPrint);
    mParts->control.connect(*coreArena(mCore), commandSegment(), config.hostDrainsEgress);
    // Built after the egress and the connection that the verbs use, and before `start`, as routes
    // and readers must be in place when the thread begins.
    mControls = std::make_unique<Controls>(*mParts);
    // With an external drain no thread is started, and the host calls `drainControl` instead.
    mParts->control.start(!config.externalControlDrain);
}

void ZuzaraderEngine::shutdown() {
    if (mParts)
        stopThreads();
    releaseCore();
    // The controls hold references into the parts, so they go first.
    mControls.reset();
    mParts.reset();
}

void ZuzaraderEngine::announceShutdown() {
    if (mParts && mParts->status.setInitialised(false))
        mParts->status.setState(EngineState::stopped, "shutdown");
}

// Producers stop before what they feed, until no thread is left that could touch the core.
void ZuzaraderEngine::stopThreads() {
    announceShutdown();
    mParts->sources.setAnnouncing(false);
    mParts->clock.stopLinkWatcher();
    // The drain stops before the controls, whose verbs it may be running.
    mParts->control.stop();
    // Null when `init` failed before the control plane was built.
    if (mControls)
        mControls->stop();
    mParts->clock.setVisibility(ZuzaraderClock::LinkVisibility::off);
    mParts->devices.stop();
    mParts->lane.close();
    mParts->sources.stopAudioSource();
}

void ZuzaraderEngine::releaseCore() {
    if (!mCore)
        return;
    if (mParts) {
        // The core holds pointers to the clock and other parts, which are destroyed after this.
        // They are detached while both sides still exist.
        coreSetCollaborators(mCore, {});
        coreSetControlForwarder(mCore, {});
        mParts->midiClockOut.stopAll();
        // The clock's records lie in the arena, which is about to go.
        mParts->clock.setPositionRecord(nullptr);
        mParts->clock.setOffsetSource(nullptr);
        mParts->clock.useOwnTimeline();
    }
    if (replyTransport)
        replyTransport->setCore(nullptr);
    // `mCore` is already null when the shutdown call begins, so a repeated `shutdown` cannot
    // release the same core twice.
    zuzarader::zuzarader_core_shutdown(std::exchange(mCore, nullptr));
}

EngineState ZuzaraderEngine::state() const { return mParts ? mParts->status.state() : EngineState::stopped; }

BoundaryStatus ZuzaraderEngine::submitPacket(Bytes packet, int32_t source) {
    // Without a boundary the packet counts as closed, and is logged like any other refusal.
    const BoundaryStatus status = boundary() ? boundaryPush(boundary(), packet, source) : BoundaryStatus::Closed;
    if (status != BoundaryStatus::Ok)
        mRefusals.logRefusal(mCore, packet, boundaryErrorName(status));
    // This status can only have come from `boundaryPush`, so there was a boundary and `mParts` is
    // not null.
    if (status == BoundaryStatus::NoInstance)
        mParts->egress.sendError(source, packet, "no instance");
    return status;
}

void ZuzaraderEngine::holdPeerCommands(bool hold) {
    if (mParts)
        mParts->control.holdPeerCommands(hold);
}

OwnedBoundary ZuzaraderEngine::openClientBoundary() {
    // Null until `init` has finished, even if the arena already exists.
    return mParts && mParts->status.initialised() ? boundaryOpen(coreArena(mCore)->bytes()) : nullptr;
}

uint32_t ZuzaraderEngine::renderFrames(uint32_t frames) { return mParts ? mParts->pump.renderFrames(frames) : 0; }

void ZuzaraderEngine::drainControl() {
    // Runs a pass only while the drain's own thread is not active; otherwise two threads could be
    // in the same readers at once.
    if (mControls && !mParts->control.gateway().isActive())
        mParts->control.gateway().runPass();
}

std::vector<DeviceEntry> ZuzaraderEngine::listDevices(bool rescan) {
    return mParts ? mParts->devices.listDevices(rescan) : std::vector<DeviceEntry>{};
}

CurrentDevice ZuzaraderEngine::currentDevice() { return mParts ? mParts->devices.currentDevice() : CurrentDevice{}; }

bool ZuzaraderEngine::isRefusedPair(const CurrentDevice& current, const DeviceEntry& entry) {
    return mParts && mParts->devices.isRefusedPair(current.name, entry.name);
}

// Null without parts, which is what `submitPacket` relies on before `init` and after `shutdown`.
ClientBoundary* ZuzaraderEngine::boundary() const { return mParts ? mParts->control.boundary() : nullptr; }

const ShmSegment* ZuzaraderEngine::shmSegment() const { return mParts ? mParts->memory.shmSegment() : nullptr; }

CommandSegment* ZuzaraderEngine::commandSegment() const { return mParts ? mParts->memory.commandSegment() : nullptr; }

} // namespace zelkor
