/*
 * Brings the engine up inside the core, calls into it and takes it down again. A bring-up goes
 * through fixed steps: plan the configuration, get memory and block buffers, construct the
 * instance, publish its facts, then hand over the held assets. The first step that fails ends it
 * and leaves its reason in `mError`. Messages, asset commits and blocks then reach the instance
 * under a `GuestScope`. Removal goes the other way, so the engine is destroyed while its memory
 * still stands.
 */
#include "core/guest.h"

#include "core/core_state.h"
#include "platform/float_mode.h"
#include "zuzarader/base/text.h"
#include "zuzarader/sinks/sinks.h"

namespace zelkor {
namespace {

using namespace zuzarader;

// Known at compile time, which is what lets `reconfigure` test the flags in a static assertion and
// `createInstance` make its limit a constant.
constexpr engine::EngineCoreInfo kInfo = engine::EngineCore_Info();

/// Binds the thread to the core as a guest thread, so that the engine's allocations come from the guest's pools:
/// for a call made inside the block, or for one of the others (set-up, removal). Returns the binding it replaced.
ThreadBinding enterGuestScope(ZuzaraderCore* core, bool inBlock) {
    return zuzarader_core_bind({core, inBlock ? BindingKind::GuestCall : BindingKind::GuestSetup, true});
}

void leaveGuestScope(ThreadBinding previous) { zuzarader_core_restore(previous); }

/// Surrounds every call into the engine.
class GuestScope {
public:
    GuestScope(ZuzaraderCore* core, bool inBlock) : mPrevious(enterGuestScope(core, inBlock)) {}
    ~GuestScope() { leaveGuestScope(mPrevious); }
    // A copy would restore the previous binding a second time.
    GuestScope(const GuestScope&) = delete;
    GuestScope& operator=(const GuestScope&) = delete;

private:
    // Declared first, so it is built before the thread is bound and destroyed after the
    // destructor's body has restored the binding: the engine runs wholly within it.
    platform::ScopedFlushToZero mFlushToZero;
    ThreadBinding mPrevious;
};

constexpr bool kInBlock = true;
constexpr bool kOutsideBlock = false;

} // namespace

Guest::Guest(CoreHostState& state) : mState(state), mMemory(state.core, state.outbox) {}

// Compares with what was asked for, not with what the engine got. The block size goes through
// `usableBlockFrames` because the facts hold the result of it. The channels are held against the
// device's counts, as `mFacts.inputs` and `mFacts.outputs` may include reserved lanes and would
// then differ for the same device.
bool Guest::runsAs(const CoreConfig& config) const {
    return mInstance && config.sampleRate == mFacts.sampleRate &&
           usableBlockFrames(config.blockFrames) == mFacts.blockFrames && config.inputs == mDeviceInputs &&
           config.outputs == mDeviceOutputs;
}

bool Guest::engineBringUp() {
    // Cleared first, so that this attempt's first failure can be kept and an older one is no
    // longer reported.
    mFailed = false;
    engine::DspConfig dsp = planEngine();
    if (!provideMemory(dsp))
        return false;
    // Comes before the engine exists: its constructor already has the callbacks, and
    // `hostClearSchedule` flushes these events.
    mState.timed.build();
    if (!createInstance(dsp))
        return false;
    publish(dsp);
    mState.timed.clear();
    mState.outbox.log("DSP: %s %s", kInfo.name, kInfo.version);
    // Comes after `publish`, because `hostReleaseAsset` refuses as long as the header shows no
    // guest, and the engine may call it during a commit.
    commitHeldAssets();
    return true;
}

engine::DspConfig Guest::planEngine() {
    const CoreConfig& config = mState.config;
    ZuzaraderArena& arena = mState.arena();
    // Kept as wished and not as clamped below: `runsAs` compares a configuration with these, and a
    // device with more than `kMaxChannels` channels would otherwise never match.
    mDeviceInputs = mState.wishes.inputs;
    mDeviceOutputs = mState.wishes.outputs;

    engine::DspConfig dsp;
    dsp.sampleRate = config.sampleRate;
    dsp.blockSize = usableBlockFrames(config.blockFrames);
    dsp.numInputs = std::min(mDeviceInputs, kMaxChannels);
    dsp.numOutputs = std::min(mDeviceOutputs, kMaxChannels);
    dsp.tempoState = &arena.timeline;
    dsp.nodeTreeRegion = arena.guestWindow;
    dsp.notifyRegion = arena.guestNotify;
    dsp.assetsArea = config.assets.bytes;
    dsp.returnsArea = config.returns.bytes;
    dsp.optionText = config.optionText;
    dsp.unitFamilies = config.families;
    dsp.reserved = mState.wishes.hostMode;
    // Has to follow the two channel counts, which it reads and may raise.
    placeLanes(dsp);
    return dsp;
}

// Puts the reserved lanes above the device's channels and the link lanes above those. With 2
// inputs, 2 outputs, 4 reserved and 2 link lanes, `first` is 32, both counts become 38 and the
// link lanes start at 36. A device with 34 outputs moves `first` to 40.
void Guest::placeLanes(engine::DspConfig& dsp) {
    // Far enough up that the lanes keep their numbers on most devices.
    constexpr uint32_t kLowestReservedLane = 32;
    const uint32_t first = std::max(kLowestReservedLane, alignUp(std::max(dsp.numInputs, dsp.numOutputs), 8));
    const uint32_t reserved = mState.wishes.reservedLanes;
    uint32_t link = mState.wishes.linkLanes;

    // All lanes fit or none are made: on a misfit the reserved ones are dropped with the link
    // lanes, and the engine gets just the device's channels.
    if (const uint32_t lanes = reserved + link; lanes != 0 && first + lanes > kMaxChannels) {
        mState.outbox.log("WARNING: %u reserved lanes above channel %u do not fit kMaxChannels=%u; no lanes reserved",
                          lanes, first, kMaxChannels);
        link = 0;
    } else if (lanes != 0) {
        // Both directions get the same count, so a lane has one number as input and as output.
        dsp.numInputs = dsp.numOutputs = first + lanes;
    }
    // A base of 0 goes with a count of 0 and means that there are no link lanes.
    mFacts.linkLaneBase = link != 0 ? first + reserved : 0;
    mFacts.linkLaneCount = link;
}

bool Guest::provideMemory(engine::DspConfig& dsp) {
    // The engine states a fixed want and one that depends on the option text; the larger counts.
    const uint64_t fast = std::max<uint64_t>(kInfo.fastMemoryWant, engine::EngineCore_FastMemoryBytes(dsp.optionText));
    const uint64_t bulk = std::max<uint64_t>(kInfo.bulkMemoryWant, engine::EngineCore_BulkMemoryBytes(dsp.optionText));
    if (const std::string error = mMemory.provide(mState.config, fast, bulk); !error.empty())
        return reportBringUpFatal(error);
    dsp.fastMemory = mMemory.fast();

    // The counts already include the lanes from `placeLanes`, so those get buffers too.
    if (!mBuffers.allocate(dsp.blockSize, dsp.numInputs, dsp.numOutputs))
        return reportBringUpFatal(formatText(
            "FATAL: the fast memory has no room for the block's buffers (%u frames, %u out and %u in channels)",
            dsp.blockSize, dsp.numOutputs, dsp.numInputs));
    return true;
}

bool Guest::createInstance(const engine::DspConfig& dsp) {
    Outbox& outbox = mState.outbox;
    const auto didNotStart = [&](const std::string& why) {
        zuzarader_core_release_instance(mState.core);
        return noteBringUpFailure(formatText("%s did not start: %s", kInfo.name, why.c_str()));
    };

    // A limit of 0 counts as 1.
    constexpr uint32_t kLimit = std::max(kInfo.instanceLimit, 1u);
    if (!zuzarader_core_claim_instance(mState.core, kLimit)) {
        outbox.log("ERROR: engine bring-up refused: %s runs %u to a process", kInfo.name, kLimit);
        return didNotStart(kLimit > 1 ? formatText("only %u can run in a process, and %u already are", kLimit, kLimit)
                                      : "only one can run in a process, and one already is");
    }

    // Done before construction, since the engine may set gauges from its constructor and those
    // values must stay.
    for (Metric& gauge : mState.arena().metrics.gauges)
        gauge.set(0);
    std::string error;
    try {
        // Inside the try block, so that an exception restores the thread's binding before a
        // handler logs or notes the failure.
        const GuestScope scope(mState.core, kOutsideBlock);
        // A member, so that the pointer given to the engine stays valid after this call.
        mHost = guestHostCallbacks(mState.core);
        mInstance = engine::EngineCore_New(dsp, &mHost, error);
    } catch (const std::exception& exception) {
        outbox.log("ERROR: engine bring-up threw exception: %s", exception.what());
        return didNotStart(exception.what());
    } catch (...) {
        outbox.log("ERROR: engine bring-up threw unknown exception");
        return didNotStart("it threw");
    }
    if (mInstance)
        return true;
    outbox.log("ERROR: engine bring-up failed: %s", error.empty() ? "unknown" : error.c_str());
    return didNotStart(error.empty() ? "it gave no reason" : error);
}

// Stores the facts and metrics first and raises the epoch last, so that whoever acts on the new
// generation finds them filled in.
void Guest::publish(const engine::DspConfig& dsp) {
    mFacts.sampleRate = dsp.sampleRate;
    mFacts.blockFrames = dsp.blockSize;
    mFacts.inputs = dsp.numInputs;
    mFacts.outputs = dsp.numOutputs;
    // Seconds in 32.32 fixed point: 128 frames at 48000 Hz give 128 / 48000 * 2^32, or 11453246.
    mBlockDuration = saturate<uint64_t>(dsp.blockSize / dsp.sampleRate * 0x1p32);
    mState.ports.channelMapLayout(dsp.numInputs, dsp.numOutputs);

    ZuzaraderArena& arena = mState.arena();
    PerformanceMetrics& metrics = arena.metrics;
    metrics.interfaceTag.set(kInterfaceTag);
    metrics.readerWord.set(63);
    metrics.timedSlots.set(TimedEvents::kShape.slots);
    metrics.timedPoolBytes.set(TimedEvents::kShape.pool_bytes);
    metrics.sampleRate.set(saturate<uint32_t>(dsp.sampleRate));
    metrics.blockFrames.set(dsp.blockSize);
    metrics.outputChannels.set(dsp.numOutputs);
    metrics.inputChannels.set(dsp.numInputs);

    ArenaRegion& window = *std::ranges::find(arena.header.regions, RegionKind::guestWindow, &ArenaRegion::kind);
    if (window.parameters[0] != kInfo.nodeTreeFormatMagic) {
        window.parameters[0] = kInfo.nodeTreeFormatMagic;
        window.parameters[1] = kInfo.nodeTreeFormatVersion;
    }

    // From here on the rings admit what needs a guest.
    ++arena.header.guestEpoch;
    mState.wishes.epochFloor.raiseTo(arena.header.guestGeneration());
}

void Guest::commitHeldAssets() {
    mState.assets.forEachHeld([this](AssetEntry& asset) {
        // A refused asset fails neither the bring-up nor the assets after it. The state is looked
        // at again because the engine may have released the entry itself during the commit.
        if (commit(asset.recordIn(mState.config.assets.bytes)) != engine::CommitResult::committed &&
            asset.state == AssetEntry::State::held)
            mState.assets.release(asset);
    });
}

bool Guest::noteBringUpFailure(std::string_view error) {
    if (!mFailed) {
        // Written before `mFailed` is set, since `bringUpError` hands out the text as soon as it
        // sees the flag.
        formatInto(mError, "%.*s", static_cast<int>(error.size()), error.data());
        mFailed = true;
    }
    mState.arena().control.raise(ControlFlag::bringUpFailed);
    return false;
}

bool Guest::reportBringUpFatal(std::string_view error) {
    printOnStderr(error);
    return noteBringUpFailure(error);
}

void Guest::remove() {
    ArenaHeader& header = mState.arena().header;
    // The low bit marks the time without a guest. Setting it, rather than adding 1, makes a
    // repeated removal harmless: 4 becomes 5 and stays 5, and the next `publish` makes it 6. It
    // comes before the engine's destruction so that `hostReleaseAsset` keeps the assets.
    header.guestEpoch |= 1;
    mAnnouncement.reset();
    mState.inDrain.coreRecordRefusal(header.guestGeneration());
    {
        const GuestScope scope(mState.core, kOutsideBlock);
        // Must precede `mMemory.release()`, because the engine's destructor still frees blocks in
        // the guest's pool.
        mInstance.reset();
    }
    zuzarader_sinks_remove_guest(zuzarader_core_sinks(mState.core));
    mFacts.sampleRate = 0;
    mFacts.blockFrames = mFacts.inputs = mFacts.outputs = 0;
    mMemory.release();
    mState.timed.clear();
}

bool Guest::reconfigure(double sampleRate, uint32_t inputs, uint32_t outputs) {
    // An engine that took them would need its buffers, its lanes and the channel map laid out afresh.
    static_assert(kInfo.reconfigureFlags == 0, "the core cannot follow an engine that reconfigures in place");
    const GuestScope scope(mState.core, kOutsideBlock);
    // The engine answers 0 when it took the change. Neither `mFacts` nor `mBuffers` follows.
    return EngineCore_Reconfigure(mInstance.get(), sampleRate, std::min(inputs, kMaxChannels),
                                  std::min(outputs, kMaxChannels)) == 0;
}

void Guest::send(const DrainCallCtx& call, Bytes packet) {
    const GuestScope scope(mState.core, kInBlock);
    EngineCore_Send(mInstance.get(), packet, call.dueTime, static_cast<uint32_t>(call.source), call.blockTime);
}

engine::CommitResult Guest::commit(const engine::AssetCommitRecord& asset) {
    const GuestScope scope(mState.core, kInBlock);
    return EngineCore_CommitAsset(mInstance.get(), asset);
}

void Guest::process(uint64_t blockTag) {
    const GuestScope scope(mState.core, kInBlock);
    EngineCore_Process(mInstance.get(), mBuffers.inputs(), mBuffers.outputsToWrite(), mBuffers.frames(), blockTag,
                       mBuffers.inputChanges(), mBuffers.silentOutputs());
    // Only after the engine has been given the changes; earlier, it would miss them.
    mBuffers.forgetInputChanges();
}

void Guest::coreAnnounceSetup(uint32_t frames) { announce("/zuzarader/setup", mFacts.sampleRate, frames); }

void Guest::announceChange(double sampleRate, uint32_t frames) {
    // A waiting announcement is not replaced, as that could lose the setup message itself.
    if (!mAnnouncement)
        announce("/zuzarader/setup/changed", sampleRate, frames);
}

void Guest::announce(std::string_view address, double sampleRate, uint32_t frames) {
    // The address is kept as a view until it is sent, so callers must pass a string that lives on,
    // such as a literal.
    mAnnouncement = {address, saturate<uint32_t>(sampleRate), frames != 0 ? frames : mBuffers.frames()};
    sendAnnouncement();
}

// Needs a waiting announcement. If the outbox has no room, it stays for the next try; until it is
// gone, `isIdle` is false.
bool Guest::sendAnnouncement() {
    const auto [address, sampleRate, frames] = *mAnnouncement;
    OscBuffer<96> message(address, sampleRate, frames, mState.arena().header.guestGeneration());
    if (!mState.outbox.sendIfRoom(0, message.finish()))
        return false;
    mAnnouncement.reset();
    return true;
}

} // namespace zelkor
