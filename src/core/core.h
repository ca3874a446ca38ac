// The core: it carries messages between the clients and the engine, its guest, and runs that engine a block at a time.
//
// Every entry point takes the runtime's handle and tolerates one that is null, shut down or still without a state:
// getters then give 0 or null, and setters do nothing. Control calls wait for the block in progress. A block never
// waits for anything.
#pragma once

#include "core/collaborators.h"
#include "core/route_table.h"
#include "engine/engine_core.h"

#include <functional>

namespace zuzarader {
struct WaitCell;
}

namespace zelkor {

struct ArenaLayout;
struct ZuzaraderArena;

/// The name under which the server shows itself to MIDI and Link peers.
constexpr const char* productName() { return "Tamberlo - Zelkor"; }

// ---- Setting up. These are called by one thread, before any block runs.

/// Makes the state unless it exists. The runtime destroys it, with the guest, when the core is shut down.
bool coreEnsureState(ZuzaraderCore* core);

/// Each may be null. They must stay until they are withdrawn or the core is shut down.
struct CoreCollaborators {
    CoreClock* clock = nullptr; ///< Without one, a block's time is its wall time.
    CoreLinkAudio* linkAudio = nullptr;
    CoreMidiClockOut* midiClockOut = nullptr;
};

/// A control call that makes the state. The clock must be given before `coreInit`, which wires it to the arena.
void coreSetCollaborators(ZuzaraderCore* core, const CoreCollaborators& collaborators);

/// A control call. `forward` runs on the audio thread, for every verb that the core does not answer itself.
void coreSetControlForwarder(ZuzaraderCore* core, RouteHandler forward);

/// Lanes to keep above the device's channels, at most 64 of each kind. Both make the state.
void coreSetReservedLanes(ZuzaraderCore* core, uint32_t count);
void coreSetLinkLanes(ZuzaraderCore* core, uint32_t count);

/// The next arena's guests get generations above this one. Makes the state.
void coreRaiseEpochFloor(ZuzaraderCore* core, uint32_t generation);

/// A word of the host's that goes to the engine with its next bring-up. Makes the state.
void coreSetHostMode(ZuzaraderCore* core, uint32_t word);

/// The layout of the arenas that this core lays out.
const ArenaLayout& coreArenaLayout(ZuzaraderCore* core);
/// The core's own memory for an arena, zeroed, made on first use with the state. Null for a core that is not live, or
/// when there is no memory. A control call.
ZuzaraderArena* coreArenaMemory(ZuzaraderCore* core);
/// Frees it, unless it holds the installed arena. A control call.
void coreFreeArenaMemory(ZuzaraderCore* core);

/// Memory that the host lends to the guest.
struct CoreLane {
    MutableBytes bytes;
    uint64_t segmentOffset = 0; ///< Where it lies in the command segment; 0 when it is private to the process.
};

struct CoreConfig {
    double sampleRate = 48000;
    uint32_t blockFrames = 128; ///< 1 to 1024; anything else means 128.
    uint32_t inputs = 0;
    uint32_t outputs = 2;

    std::span<const engine::UnitFamily> families;
    std::string_view optionText; ///< Copied; it must fit `GUEST_CONFIG_SIZE` with its NUL.

    ZuzaraderArena* arena = nullptr; ///< Null: the core uses memory of its own.
    CoreLane assets;
    CoreLane returns;
    MutableBytes fastMemory; ///< Empty: the core provides what the guest wants.
    size_t bulkBytes = 0;    ///< 0: 64 MiB.
    bool reportMemory = false;
};

/// Installs the arena and brings the guest up; `coreBringUpError` tells how that went. Called again, it keeps the guest
/// when nothing has changed and rebuilds it otherwise.
void coreInit(ZuzaraderCore* core, const CoreConfig& config);

/// Why the last bring-up failed; null when it did not.
const char* coreBringUpError(ZuzaraderCore* core);

/// Timed events that are later than this are dropped. 0: none are.
void coreSetLateLimit(ZuzaraderCore* core, uint32_t milliseconds);

// ---- Changing the device. All but the first two are control calls.

/// The device's channel counts for the next bring-up.
void coreSetChannels(ZuzaraderCore* core, uint32_t inputs, uint32_t outputs);

/// Has the next block drop the timed events, ahead of a rebuild.
void corePrepareRebuild(ZuzaraderCore* core);

/// Removes the guest. What waits in the IN ring will be answered "rebuilding".
void coreRebuild(ZuzaraderCore* core);

/// Brings a guest up after `coreRebuild` and announces it with `announcedFrames` (0: the block size).
void coreRestartAtRate(ZuzaraderCore* core, double sampleRate, uint32_t announcedFrames);

/// Whether the running guest has taken a new rate and new channel counts in place. This engine never does, so the
/// caller goes on to rebuild it.
bool coreReconfigure(ZuzaraderCore* core, double sampleRate, uint32_t inputs, uint32_t outputs);

/// Tells clients that the device changed under the running guest.
void coreSetupChanged(ZuzaraderCore* core, double sampleRate, uint32_t announcedFrames);

// What a guest can follow without being rebuilt.
inline constexpr uint32_t kGuestFollowsRate = 1;
inline constexpr uint32_t kGuestFollowsChannels = 2;
uint32_t guestDescriptorWord();

// ---- Running blocks.

struct BlockTiming {
    uint64_t sampleTime = 0; ///< Frames played before this block.
    double wallTime = 0;     ///< NTP seconds.
    double steadyTime = 0;   ///< Seconds; 0: unknown.
    uint64_t hostTime = 0;   ///< Microseconds; 0: unknown.
    /// False for a block that is run late, after a doze, in place of one that would have run before the packets now
    /// waiting had come: it leaves them to the blocks of their own time.
    bool takesMessages = true;

    // Written by the core.
    double blockTime = 0; ///< NTP seconds on the audio clock.
    uint64_t linkHostTime = 0;
    /// By `renderEngineBlock`: nothing that the coming blocks would do can be seen before the next packet comes in. No
    /// synth exists, nothing is scheduled or waits to be sent, no port is bound, nobody waits for the clock, and
    /// neither Link nor MIDI clock output is in use.
    bool idle = false;
};

enum class BlockResult {
    nothing, ///< The core has no state or is closing.
    rendered,
    busy, ///< A control call holds the core.
};

/// Runs one block. One thread at a time.
BlockResult coreProcess(ZuzaraderCore* core, BlockTiming& timing);

/// `coreProcess`, and then the block goes to Link Audio: as stereo, as mono or not at all, by `publishChannels`.
BlockResult renderEngineBlock(ZuzaraderCore* core, BlockTiming& timing, uint32_t publishChannels);

/// Has the next block anchor the audio clock afresh. True when the audio had paused for long enough to be logged.
bool coreAudioStarted(ZuzaraderCore* core, double wallTime, double steadyTime);

// ---- Dozing. A source that runs blocks by itself may sleep past their times while they are idle, and then run those
// that fell due back to back, at their own times, before it takes what came in meanwhile.

/// Counts the packets put into the IN and control rings; the dozing source sleeps on it. Null without a state.
zuzarader::WaitCell* coreArrivals(ZuzaraderCore* core);
/// For the thread that runs the blocks, before it sleeps past a block's time. False, and no doze, while the pace is
/// held.
bool coreBeginDoze(ZuzaraderCore* core);
/// Once it has woken and run the blocks that fell due.
void coreEndDoze(ZuzaraderCore* core);
/// Any thread but the one that runs the blocks. While something outside watches the blocks as they come (a reader of
/// the published arena, a recorder) it holds the pace, and blocks come at their times even when idle. Taking a hold
/// returns once the blocks that had fallen due have run, or after a second; it answers false without a state.
bool coreHoldPace(ZuzaraderCore* core, bool hold);

/// Any thread but the one that runs the blocks, before it reads what the blocks leave, such as the audio clock's time.
/// Returns once the blocks that fell due during a doze have run, or after a second; at once when none dozes.
void coreCatchUp(ZuzaraderCore* core);

/// Holds the pace for as long as it lives.
class PaceHold {
public:
    explicit PaceHold(ZuzaraderCore* core) : mCore(core), mHeld(coreHoldPace(core, true)) {}
    ~PaceHold() {
        if (mHeld)
            coreHoldPace(mCore, false);
    }
    PaceHold(const PaceHold&) = delete;
    PaceHold& operator=(const PaceHold&) = delete;

private:
    ZuzaraderCore* mCore;
    bool mHeld;
};

// ---- Looking at it, from any thread.

/// Null until `coreInit` has installed one.
ZuzaraderArena* coreArena(ZuzaraderCore* core);
uint32_t coreGuestGeneration(ZuzaraderCore* core);
/// The time tag of the block that runs or ran last; 0 before the first.
uint64_t coreBlockTag(ZuzaraderCore* core);
/// 0 without a guest.
double coreSampleRate(ZuzaraderCore* core);
/// 128 without a guest.
uint32_t coreBlockFrames(ZuzaraderCore* core);
/// With the reserved lanes; 0 without a guest.
uint32_t coreEngineInputCount(ZuzaraderCore* core);
uint32_t coreEngineOutputCount(ZuzaraderCore* core);
/// Both are 0 when no Link lanes were placed.
uint32_t coreLinkLaneBase(ZuzaraderCore* core);
uint32_t coreLinkLaneCount(ZuzaraderCore* core);

/// The engine's lanes, each a block long, one after the other. Only for the thread that runs the blocks.
std::span<const float> coreInputBuffer(ZuzaraderCore* core);
std::span<const float> coreOutputBuffer(ZuzaraderCore* core);

// ---- Ports and housekeeping, from any thread but the audio thread.

/// Has every block read or write a registered port from `firstLane` on. False for a port that is unknown or already
/// bound, and when 16 are bound.
bool coreBindPortChannel(ZuzaraderCore* core, uint32_t port, uint32_t firstLane);
void coreUnbindPortChannel(ZuzaraderCore* core, uint32_t port);

/// The control drain's passes, in microseconds: the longest, the one under way, the longest of the last minute.
void coreSetWatchdogStats(ZuzaraderCore* core, uint32_t longest, uint32_t current, uint32_t recentLongest);

// ---- What the audio callback measures. For its thread: these neither wait nor allocate, and do nothing without an
// arena.

/// The callbacks' load, smoothed and at its decaying peak, in hundredths of a percent of their budget, and how many
/// overran it.
void coreSetLoadStats(ZuzaraderCore* core, uint32_t averageHundredths, uint32_t peakHundredths, uint32_t overruns);

/// What went wrong between a device's callbacks since the engine started.
struct DeviceCounters {
    uint32_t missedCycles = 0; ///< As the driver counts them.
    uint32_t clockJumps = 0;
    uint32_t framesJumped = 0; ///< Forward, summed over the jumps.
    uint32_t silentCallbacks = 0;
    uint32_t recentLongestIntervalUs = 0; ///< Between two callbacks, in this minute or the one before.
    uint32_t longestIntervalUs = 0;
};
void coreSetDeviceCounters(ZuzaraderCore* core, const DeviceCounters& counters);

/// The messages that blocks have taken from the IN ring; 0 without an arena.
uint32_t coreMessagesHandled(ZuzaraderCore* core);

/// Frees the heap blocks that the audio thread could not.
void coreDrainDeferredFrees(ZuzaraderCore* core);
/// The audio thread may ask.
bool coreHasDeferredFrees(ZuzaraderCore* core);

} // namespace zelkor
