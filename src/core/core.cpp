/*
 * Turns calls on a runtime handle into work on the state attached to it: setting up the arena and
 * the guest, running blocks, dozing between them, and giving out figures. Code that replaces the
 * guest, the arena or a collaborator, and code that runs a block, takes the state as a
 * `LockedState`, while getters and small settings use a `StateRef`. Wishes and collaborators come
 * first; `coreInit` then stores the config in the arena, installs the arena and brings the guest
 * up. For a new device rate, `corePrepareRebuild`, `coreRebuild` and `coreRestartAtRate` follow
 * one another and reuse that stored config. The dozing calls work on two flags and two wait cells
 * of the state, and their order of writing and reading matters.
 */
#include "core/core.h"

#include "core/core_log.h"
#include "core/core_state.h"
#include "platform/time.h"
#include "zuzarader/sinks/sinks.h"

namespace zelkor {
namespace {

using namespace zuzarader;

// Applied to the reserved and the Link lanes separately, so 64 of each may stand together. A
// larger wish is cut without an error: 100 becomes 64.
constexpr uint32_t kMaxLanesOfAKind = 64;

void forwardRuntimeLog(ZuzaraderCore* core, std::string_view text) { coreLogSink(core, text); }

/// Applies `change` to the wishes, making the state first.
template <class Change>
void wish(ZuzaraderCore* core, Change change) {
    // This fails for a core that is not live, so the reference below is tested again and the wish
    // is then dropped.
    coreEnsureState(core);
    if (const StateRef state(core); state)
        change(state->wishes);
}

// Taking the member as a pointer lets one function serve the getters for block size, channels and
// Link lanes. The value is copied out while the state is referenced.
uint32_t guestFact(ZuzaraderCore* core, std::atomic<uint32_t> GuestFacts::*fact) {
    const StateRef state(core);
    return state ? (state->guest.facts().*fact).load() : 0;
}

// The pages are made once and handed out again on later calls, until `coreFreeArenaMemory` empties
// them. Callers must expect null when there was no memory.
ZuzaraderArena* ownArena(CoreHostState& state) {
    if (!state.ownArena)
        state.ownArena = platform::Pages(state.arenaLayout.arenaSize);
    return ZuzaraderArena::over(state.ownArena.data());
}

// Compares address and length, not contents, so a lane whose bytes have changed in place still
// counts as the same.
bool isSameMemory(MutableBytes a, MutableBytes b) { return a.data() == b.data() && a.size() == b.size(); }

/// Whether the running guest was built for just this.
bool suitsGuest(const CoreHostState& state, const CoreConfig& wanted) {
    // The stored option text is a view of the arena's own copy, and the stored families are still
    // a view of the caller's array. That array is read again here, so it must outlive the call
    // that passed it.
    const CoreConfig& built = state.config;
    return state.guest.runsAs(wanted) && wanted.arena == built.arena && wanted.optionText == built.optionText &&
           wanted.bulkBytes == built.bulkBytes && isSameMemory(wanted.fastMemory, built.fastMemory) &&
           isSameMemory(wanted.assets.bytes, built.assets.bytes) &&
           isSameMemory(wanted.returns.bytes, built.returns.bytes) &&
           std::ranges::equal(wanted.families, built.families);
}

// The text passes through a zeroed buffer, so the whole region is rewritten and nothing of a
// longer earlier text is left behind it. It also lets `optionText` point into `guestConfig`
// itself. `copy` adds no NUL; the terminator is there because `coreInit` has already refused a
// text that would fill the region.
void storeConfig(CoreHostState& state, const CoreConfig& config) {
    char text[GUEST_CONFIG_SIZE] = {};
    config.optionText.copy(text, sizeof text);
    std::ranges::copy(text, config.arena->guestConfig);
    state.config = config;
    // The assignment above copied a view of the caller's text, which need not outlast the call, so
    // the view is moved to the copy in the arena.
    state.config.optionText = {config.arena->guestConfig, config.optionText.size()};
}

/// `coreInit` over the arena that is installed: keeps the guest when it was built for just this, and rebuilds it
/// otherwise.
void coreReinstallGuest(CoreHostState& state, const CoreConfig& wanted) {
    // Even a guest that stays has its clock wired again, since `coreSetCollaborators` may have
    // given another one in the meantime.
    if (suitsGuest(state, wanted))
        return state.clock.coreWireClock(*wanted.arena, false);
    // `state.config` still describes the old lane here, so this comparison has to come before
    // `storeConfig`. The guest also goes before then, because `storeConfig` overwrites the option
    // text it was built with.
    if (!isSameMemory(wanted.assets.bytes, state.config.assets.bytes))
        state.assets.coreReleaseAllAssets();
    state.guest.remove();
    storeConfig(state, wanted);
    installArena(state, *wanted.arena);
    if (state.guest.engineBringUp())
        state.guest.coreAnnounceSetup(0);
}

/// The ports, the assets and the guest go, and the runtime forgets the arena.
void coreTeardown(CoreHostState& state) {
    const Outbox::Mark mark(state.outbox);
    state.ports.unbindAll();
    state.assets.coreReleaseAllAssets();
    state.guest.remove();
    // The destructor calls this before the members are destroyed, among them the core's own arena
    // pages, so the runtime has to let go of the region now.
    zuzarader_core_set_region(state.core, {});
    zuzarader_sinks_set_midi_hook(zuzarader_core_sinks(state.core), nullptr);
}

} // namespace

CoreHostState::CoreHostState(ZuzaraderCore* handle) : core(handle) { addCoreRoutes(*this); }

CoreHostState::~CoreHostState() {
    // Without an installed arena `coreInit` has not got as far as a guest, and there is nothing to
    // take down.
    if (outbox.arena())
        coreTeardown(*this);
}

bool coreEnsureState(ZuzaraderCore* core) {
    if (!zuzarader_core_is_live(core))
        return false;
    if (zuzarader_core_host(core))
        return true;
    auto state = std::make_unique<CoreHostState>(core);
    const auto destroyCoreState = [](void* host) { delete static_cast<CoreHostState*>(host); };
    // Two threads may both get this far. The runtime owns the state only if it accepts it;
    // otherwise the `unique_ptr` destroys the surplus one on return.
    if (zuzarader_core_attach_host(core, state.get(), destroyCoreState))
        state.release();
    // Asks again instead of reporting the attach, so a caller whose state was turned down still
    // gets true when another one is in place.
    return zuzarader_core_host(core) != nullptr;
}

// Replaces all three at once: a call that names only a clock withdraws the Link audio and the MIDI
// clock output. The lock keeps a block from running halfway through the change.
void coreSetCollaborators(ZuzaraderCore* core, const CoreCollaborators& collaborators) {
    coreEnsureState(core);
    if (const LockedState state(core); state) {
        state->clock.use(collaborators.clock);
        state->linkAudio = collaborators.linkAudio;
        state->midiClockOut = collaborators.midiClockOut;
    }
}

// Unlike the wishes, this does not make the state, so a forwarder given before the state exists is
// dropped.
void coreSetControlForwarder(ZuzaraderCore* core, RouteHandler forward) {
    if (const LockedState state(core); state)
        state->forwardToControl = std::move(forward);
}

void coreSetReservedLanes(ZuzaraderCore* core, uint32_t count) {
    wish(core, [=](GuestWishes& wishes) { wishes.reservedLanes = std::min(count, kMaxLanesOfAKind); });
}

void coreSetLinkLanes(ZuzaraderCore* core, uint32_t count) {
    wish(core, [=](GuestWishes& wishes) { wishes.linkLanes = std::min(count, kMaxLanesOfAKind); });
}

void coreSetHostMode(ZuzaraderCore* core, uint32_t word) {
    wish(core, [=](GuestWishes& wishes) { wishes.hostMode = word; });
}

// The reference outlives the `StateRef`, so it is good only for as long as the state itself.
const ArenaLayout& coreArenaLayout(ZuzaraderCore* core) {
    const StateRef state(core);
    return state ? state->arenaLayout : kDefaultArenaLayout;
}

ZuzaraderArena* coreArenaMemory(ZuzaraderCore* core) {
    if (!coreEnsureState(core))
        return nullptr;
    const LockedState state(core);
    return state ? ownArena(*state) : nullptr;
}

void coreFreeArenaMemory(ZuzaraderCore* core) {
    const LockedState state(core);
    if (!state || !state->ownArena)
        return;
    // Blocks and clients may still be using an installed arena, so only memory that was handed out
    // but not installed, or has since been replaced, is given back.
    if (state->outbox.arena() == ZuzaraderArena::over(state->ownArena.data()))
        return corePrintf(core, "[init] the core's own arena is installed, and is not freed");
    state->ownArena = {};
}

void coreRaiseEpochFloor(ZuzaraderCore* core, uint32_t generation) {
    wish(core, [=](GuestWishes& wishes) { wishes.epochFloor.raiseTo(generation); });
}

void coreSetChannels(ZuzaraderCore* core, uint32_t inputs, uint32_t outputs) {
    wish(core, [=](GuestWishes& wishes) {
        wishes.inputs = inputs;
        wishes.outputs = outputs;
    });
}

void coreInit(ZuzaraderCore* core, const CoreConfig& config) {
    // Tested before the state is made, so that a dead handle gets its own message and not the one
    // about a missing state.
    if (!zuzarader_core_is_live(core))
        return corePrintf(core, "[init] refused: not a live core (zuzarader_core_new)");
    coreEnsureState(core);
    const LockedState state(core);
    if (!state)
        return corePrintf(core, "[init] refused: the core's state could not be made");
    zuzarader_core_set_log(forwardRuntimeLog);

    CoreConfig wanted = config;
    if (!wanted.arena && !(wanted.arena = ownArena(*state)))
        return corePrintf(core, "[init] refused: no memory for the engine's arena (%zu bytes)", sizeof(ZuzaraderArena));
    // Counts the NUL, so the longest text accepted has `GUEST_CONFIG_SIZE` - 1 characters. The
    // refusal comes before the wishes, the config and the guest are touched, and a running guest
    // carries on.
    if (const size_t size = config.optionText.size() + 1; size > GUEST_CONFIG_SIZE)
        return corePrintf(core,
                          "[init] refused: guest config is %zu bytes but the region holds %u — raise GUEST_CONFIG_SIZE "
                          "(shared_memory) or send less",
                          size, GUEST_CONFIG_SIZE);

    // The counts are kept as wishes because `coreRestartAtRate` changes only the rate in the
    // config. The call is possible under the lock held here because it takes a `StateRef` and not
    // a second `LockedState`.
    coreSetChannels(core, wanted.inputs, wanted.outputs);
    // On the first call no arena is installed, so this cannot match and the full installation
    // below runs.
    if (wanted.arena == state->outbox.arena())
        return coreReinstallGuest(*state, wanted);

    // The core moves to another arena. The guest in the old one goes first, while `state->config`
    // still describes it; the assets survive if their lane is the same memory.
    if (state.hasArena()) {
        if (!isSameMemory(wanted.assets.bytes, state->config.assets.bytes))
            state->assets.coreReleaseAllAssets();
        state->guest.remove();
    }
    storeConfig(*state, wanted);
    // Here the announcement depends on what `installArena` answers, whereas `coreReinstallGuest`
    // makes it without asking, since it rebuilds in an arena already in use.
    const bool followsEarlierGuests = installArena(*state, *wanted.arena);
    if (state->guest.engineBringUp() && followsEarlierGuests)
        state->guest.coreAnnounceSetup(0);
}

// Null also stands for a missing state, so it does not prove that a guest is running.
const char* coreBringUpError(ZuzaraderCore* core) {
    const StateRef state(core);
    return state ? state->guest.bringUpError() : nullptr;
}

// Does not make the state: a limit set before there is one is lost.
void coreSetLateLimit(ZuzaraderCore* core, uint32_t milliseconds) {
    if (const StateRef state(core); state)
        state->timed.setLateLimit(milliseconds);
}

void corePrepareRebuild(ZuzaraderCore* core) {
    // The output is still to be faded, so this must not cost a block.
    const StateRef state(core);
    ZuzaraderArena* const arena = state.arena();
    if (!arena)
        return;
    state->inDrain.startAfresh();
    // Only a request: the block that runs next drops the events, so this thread does not touch
    // them while a block may be reading them.
    state->timed.requestFlush();
    for (Metric& peak : arena->metrics.ringBytesPeak)
        peak.set(0);
}

void coreRebuild(ZuzaraderCore* core) {
    // The arena and the stored config stay in place, and `coreRestartAtRate` relies on both.
    if (const LockedState state(core); state.hasArena())
        state->guest.remove();
}

void coreRestartAtRate(ZuzaraderCore* core, double sampleRate, uint32_t announcedFrames) {
    const LockedState state(core);
    if (!state.hasArena())
        return;
    // Covers a caller that comes here without `coreRebuild`.
    if (state->guest)
        state->guest.remove();
    // Only the rate is new; families, option text and lanes are those of the last `coreInit`.
    state->config.sampleRate = sampleRate;
    installArena(*state, state->arena());
    if (state->guest.engineBringUp())
        state->guest.coreAnnounceSetup(announcedFrames);
}

// Takes no handle, as it describes the engine and not a running guest. The word is a set of bits:
// 3 would mean that both rate and channels can be followed.
uint32_t guestDescriptorWord() { return engine::EngineCore_Info().reconfigureFlags; }

bool coreReconfigure(ZuzaraderCore* core, double sampleRate, uint32_t inputs, uint32_t outputs) {
    const LockedState state(core);
    // Zero, a negative rate and NaN all fail the comparison, so the guest is not asked. False
    // leaves the caller to rebuild.
    return state && state->guest && sampleRate > 0 && state->guest.reconfigure(sampleRate, inputs, outputs);
}

void coreSetupChanged(ZuzaraderCore* core, double sampleRate, uint32_t announcedFrames) {
    if (const LockedState state(core); state && state->guest)
        state->guest.announceChange(sampleRate, announcedFrames);
}

BlockResult coreProcess(ZuzaraderCore* core, BlockTiming& timing) {
    // The audio kind does not wait for a control call: the block is given up, and `refusal` tells
    // a busy core from one without a state.
    const LockedState state(core, CoreScope::Kind::audioBlock);
    if (!state)
        return state.refusal();
    coreTick(*state, timing);
    return BlockResult::rendered;
}

BlockResult renderEngineBlock(ZuzaraderCore* core, BlockTiming& timing, uint32_t publishChannels) {
    const LockedState state(core, CoreScope::Kind::audioBlock);
    if (!state)
        return state.refusal();
    // Must come before the publishing, which needs the `linkHostTime` that the core writes during
    // the block. Idleness is judged last, over everything the block has left behind. After a
    // refusal `idle` keeps the caller's value, so the result has to be looked at first.
    coreTick(*state, timing);
    publishToLinkAudio(*state, timing.linkHostTime, publishChannels);
    timing.idle = blockLeftIdle(*state);
    return BlockResult::rendered;
}

bool coreAudioStarted(ZuzaraderCore* core, double wallTime, double steadyTime) {
    const StateRef state(core);
    return state && state->clock.audioStarted(wallTime, steadyTime);
}

zuzarader::WaitCell* coreArrivals(ZuzaraderCore* core) {
    const StateRef state(core);
    return state ? &state->pace.arrivals : nullptr;
}

void coreNoteArrival(ZuzaraderCore* core) {
    if (const StateRef state(core); state)
        zuzarader::wait_notify(state->pace.arrivals);
}

bool coreBeginDoze(ZuzaraderCore* core) {
    const StateRef state(core);
    if (!state)
        return false;
    // A holder counts itself before it looks for a doze, and the doze marks itself before it looks for holders, so one
    // of the two sees the other.
    state->pace.dozing = true;
    // The mark above and this load rely on the default sequentially consistent order of atomics.
    // With a weaker one, a holder and a doze could each miss the other.
    if (state->pace.holds.load() == 0)
        return true;
    state->pace.dozing = false;
    return false;
}

void coreEndDoze(ZuzaraderCore* core) {
    // The exchange lets only a call that really ends a doze wake the waiters; an extra call does
    // nothing.
    if (const StateRef state(core); state && state->pace.dozing.exchange(false))
        zuzarader::wait_notify(state->pace.dozeEnds);
}

namespace {

void awaitDozeEnd(BlockPace& pace) {
    constexpr auto kLongestWait = std::chrono::seconds(1);
    // Read before `dozing`, so that a doze ending in between is not missed. If the count is 7 here
    // and `coreEndDoze` makes it 8 before the wait begins, waiting on 7 returns at once.
    const uint32_t ended = pace.dozeEnds.value.load();
    if (pace.dozing.load()) {
        // The dozing source sleeps on `arrivals`, so this wakes it early although no packet has
        // come. The time limit keeps the caller from hanging if the source does not finish.
        zuzarader::wait_notify(pace.arrivals);
        zuzarader::wait_until(pace.dozeEnds, ended, platform::deadlineAfter(kLongestWait));
    }
}

} // namespace

bool coreHoldPace(ZuzaraderCore* core, bool hold) {
    const StateRef state(core);
    if (!state)
        return false;
    // Holds are counted, so several holders may overlap and the pace is free again when the last
    // lets go. Each successful hold needs exactly one release, which `PaceHold` sees to.
    BlockPace& pace = state->pace;
    if (!hold) {
        pace.holds.fetch_sub(1);
        return true;
    }
    // Counted before looking for a doze. The other way round, a doze could begin between the two
    // steps and neither side would notice.
    pace.holds.fetch_add(1);
    awaitDozeEnd(pace);
    return true;
}

// Waits without taking a hold, so another doze may begin as soon as this returns.
void coreCatchUp(ZuzaraderCore* core) {
    if (const StateRef state(core); state)
        awaitDozeEnd(state->pace);
}

ZuzaraderArena* coreArena(ZuzaraderCore* core) { return StateRef(core).arena(); }

void coreSetWatchdogStats(ZuzaraderCore* core, uint32_t longest, uint32_t current, uint32_t recentLongest) {
    if (ZuzaraderArena* arena = StateRef(core).arena()) {
        arena->nativeStats.longestPassUs.set(longest);
        arena->nativeStats.currentPassUs.set(current);
        arena->nativeStats.recentLongestPassUs.set(recentLongest);
    }
}

// A load of 62.5 percent is passed as 6250.
void coreSetLoadStats(ZuzaraderCore* core, uint32_t averageHundredths, uint32_t peakHundredths, uint32_t overruns) {
    if (ZuzaraderArena* arena = StateRef(core).arena()) {
        arena->nativeStats.loadAverage.set(averageHundredths);
        arena->nativeStats.loadPeak.set(peakHundredths);
        arena->nativeStats.overruns.set(overruns);
    }
}

// Each value replaces the one before, so the caller passes running totals and not what was added
// since the last call.
void coreSetDeviceCounters(ZuzaraderCore* core, const DeviceCounters& counters) {
    if (ZuzaraderArena* arena = StateRef(core).arena()) {
        PerformanceMetrics& metrics = arena->metrics;
        metrics.deviceMissedCycles.set(counters.missedCycles);
        metrics.deviceClockJumps.set(counters.clockJumps);
        metrics.deviceFramesJumped.set(counters.framesJumped);
        metrics.deviceSilentCallbacks.set(counters.silentCallbacks);
        metrics.deviceRecentIntervalUs.set(counters.recentLongestIntervalUs);
        metrics.deviceLongestIntervalUs.set(counters.longestIntervalUs);
    }
}

uint32_t coreMessagesHandled(ZuzaraderCore* core) {
    const ZuzaraderArena* arena = StateRef(core).arena();
    return arena ? arena->metrics.messagesHandled.get() : 0;
}

uint64_t coreBlockTag(ZuzaraderCore* core) {
    const StateRef state(core);
    return state ? state->outbox.blockTag() : 0;
}

uint32_t coreGuestGeneration(ZuzaraderCore* core) {
    const StateRef state(core);
    const ZuzaraderArena* const arena = state.arena();
    return arena ? arena->header.guestGeneration() : 0;
}

double coreSampleRate(ZuzaraderCore* core) {
    const StateRef state(core);
    return state ? state->guest.facts().sampleRate.load() : 0;
}

// Without a state `guestFact` gives 0, and `usableBlockFrames` makes that 128, so a caller may
// divide by the result.
uint32_t coreBlockFrames(ZuzaraderCore* core) { return usableBlockFrames(guestFact(core, &GuestFacts::blockFrames)); }
uint32_t coreEngineInputCount(ZuzaraderCore* core) { return guestFact(core, &GuestFacts::inputs); }
uint32_t coreEngineOutputCount(ZuzaraderCore* core) { return guestFact(core, &GuestFacts::outputs); }
uint32_t coreLinkLaneBase(ZuzaraderCore* core) { return guestFact(core, &GuestFacts::linkLaneBase); }
uint32_t coreLinkLaneCount(ZuzaraderCore* core) { return guestFact(core, &GuestFacts::linkLaneCount); }

// The span points into the guest's buffers and outlives the reference taken here, so it must not
// be kept across a call that removes or rebuilds the guest.
std::span<const float> coreInputBuffer(ZuzaraderCore* core) {
    const StateRef state(core);
    return state && state->guest ? state->guest.buffers().inputSamples() : std::span<const float>();
}

std::span<const float> coreOutputBuffer(ZuzaraderCore* core) {
    const StateRef state(core);
    return state ? state->guest.buffers().outputSamples() : std::span<float>();
}

// Goes through a `StateRef`, so binding a port does not hold the core against a block.
bool coreBindPortChannel(ZuzaraderCore* core, uint32_t port, uint32_t firstLane) {
    const StateRef state(core);
    return state && state->ports.bind(port, firstLane);
}

void coreUnbindPortChannel(ZuzaraderCore* core, uint32_t port) {
    if (const StateRef state(core); state)
        state->ports.unbind(port);
}

bool coreHasDeferredFrees(ZuzaraderCore* core) {
    const StateRef state(core);
    return state && state->guest.memory().hasDeferredFrees();
}

// The freeing happens on the calling thread, which is why the audio thread may ask
// `coreHasDeferredFrees` but leaves this call to another.
void coreDrainDeferredFrees(ZuzaraderCore* core) {
    if (const StateRef state(core); state)
        state->guest.memory().drainDeferredFrees();
}

} // namespace zelkor
