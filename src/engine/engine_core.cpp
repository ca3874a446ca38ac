/*
 * Runs one engine instance for its host: builds it in the host's memory, performs packets,
 * computes blocks of audio, takes in assets and tears it all down. EngineCore_New gives out an
 * instance once its World, node tree mirror and top group stand. EngineCore_Send fixes the sample
 * a packet belongs to before performing it, and EngineCore_Process then carries inputs to the
 * buses, runs the block and carries the buses out. The World holds the state these share, while
 * EngineCore adds the host's callbacks and the counters between reports.
 */
#include "engine/engine_core.h"

#include "engine/commands/perform.h"
#include "engine/graph_def_library.h"
#include "engine/hidden_world.h"
#include "engine/host_bridge.h"
#include "engine/node_functions.h"
#include "engine/world_functions.h"
#include "platform/float_mode.h"
#include "zuzarader/base/saturate.h"
#include "zuzarader/base/text.h"

#include <cmath>

namespace zelkor::engine {

struct EngineCore {
    DspConfig config;
    EngineHost host;           ///< A copy of the host's callbacks.
    double samplesPerTimeUnit; ///< From the exact rate, whereas the World runs at a whole number of hertz.
    World* world = nullptr;
    uint64_t gaugeFrames = 0;             ///< Since the gauges were last reported.
    uint64_t dropWarnFrames = UINT32_MAX; ///< Since the last warning of dropped messages; the first comes at once.
    // The drop count as of the last warning; what has come on top of it is news.
    uint32_t dropsReported = 0;
    size_t inputLength = 0; ///< Of the inputs' last copy onto the buses.
};

namespace {

constexpr uint64_t kImmediately = 1;
constexpr uint64_t kFastMemorySlack = 4096;
constexpr uint64_t kBulkMemoryBytes = 16 << 20;
constexpr int kGaugeReportsPerSecond = 10;

void EngineCore_SendReply(const ReplyTarget& target, Bytes message) {
    // The context is the World that EngineCore_Send put into the target, and leads back to the
    // host.
    World_Host(*target.context).sendReply(target.targetID, message);
}

/// The World's options: the host's sizes, and the option text's values.
bool readOptions(const DspConfig& config, const EngineHost& host, WorldOptions& options, std::string& error) {
    options.blockSize = config.blockSize;
    options.numInputs = config.numInputs;
    options.numOutputs = config.numOutputs;
    // Half is added so that a fraction goes to the nearest whole number: 44099.6 becomes 44100.
    options.preferredSampleRate = saturate<uint32_t>(config.sampleRate + 0.5);

    char text[512];
    EngineOptionValues values;
    // A fault in the option text ends the creation, and its description goes both to the log and
    // to the caller.
    if (!EngineOptions_Parse(config.optionText, values, text)) {
        host.log(text);
        error = text;
        return false;
    }
    options.setOptions(values);
    // Tested after the options are in, as they may set the width. The outputs take the first
    // channels and the inputs the next ones, so a host with 2 in and 2 out needs at least 4, and a
    // narrower bus would be overrun.
    if (const uint32_t channels = config.numInputs + config.numOutputs; options.numAudioBusChannels < channels) {
        host.log(formatInto(
            text, "numAudioBusChannels %u is narrower than the host's %u in + %u out: the bus is widened to %u",
            options.numAudioBusChannels, config.numInputs, config.numOutputs, channels));
        options.numAudioBusChannels = channels;
    }
    return true;
}

void placeInBlock(const EngineCore& core, uint64_t time, uint64_t blockStart) {
    World& world = *core.world;
    // Seen as a signed number, the difference is negative for a time before the block, where the
    // unsigned one would be huge. At 48000 Hz a millisecond is about 4294967 units, which gives 48
    // samples.
    const double ahead = static_cast<double>(static_cast<int64_t>(time - blockStart)) * core.samplesPerTimeUnit;
    const float position = time <= kImmediately ? 0 : static_cast<float>(ahead) + 0.5f;
    // With the half already added, this rounds to the nearest sample: a time 10.7 samples ahead
    // gives 11, and -0.3 remains as the subsample offset.
    const float sample = std::floor(position);
    const int32_t offset = float_to_int_saturated(sample);
    // A late packet goes to sample 0 and one beyond the block to the last sample, so the offset
    // stays within the block.
    world.mSampleOffset = std::clamp(offset, 0, world.mBlockSize - 1);
    // How far the time lies after the sample it is performed at, from -0.5 to 0.5: 0 for a packet without a time, one
    // that came late, or one that lies beyond the block.
    const bool placed = time > kImmediately && offset == world.mSampleOffset;
    world.mSubsampleOffset = placed ? static_cast<float>(ahead - sample) : 0;
}

float* busChannel(const World& world, size_t channel) { return world.mAudioBus + channel * world.mBlockSize; }

bool hasChanged(InputChanges changes, size_t input) {
    // One bit for each input, 64 to a word: input 70 is bit 6 of word 1. An input that the mask
    // does not reach counts as changed, which costs a copy but cannot leave old samples on the
    // bus.
    return input / 64 >= changes.size() || (changes[input / 64] >> input % 64 & 1) != 0;
}

bool isSilent(SilentOutputs silent, size_t output) {
    // An output beyond the mask counts as not silent, so it gets filled with zeros.
    return output / 64 < silent.size() && (silent[output / 64] >> output % 64 & 1) != 0;
}

void markSilent(SilentOutputs silent, size_t output, bool isSilent) {
    if (output / 64 >= silent.size())
        return;
    const uint64_t bit = uint64_t{1} << output % 64;
    silent[output / 64] = isSilent ? silent[output / 64] | bit : silent[output / 64] & ~bit;
}

void playSilence(std::span<float* const> outputs, size_t frames) {
    for (float* output : outputs)
        if (output)
            std::fill_n(output, frames, 0.f);
}

void warnOfDrops(EngineCore& core, size_t frames) {
    World& world = *core.world;
    const uint32_t total = world.mHidden->mMessages.mDropCount;
    core.dropWarnFrames += frames;
    // Warns at most once for each second of audio. Drops in between are not lost, as the next
    // warning counts them too.
    if (total == core.dropsReported || core.dropWarnFrames < world.mSampleRate)
        return;
    // With 5 reported and 12 in total, 7 are fresh. The unsigned difference stays right even if
    // the count wraps round.
    const uint32_t fresh = total - std::exchange(core.dropsReported, total);
    World_Print(world, "ERROR: %u node notification%s dropped: more than %d in one block (%u since start)", fresh,
                fresh == 1 ? "" : "s", kMessagesPerBlock, total);
    core.dropWarnFrames = 0;
}

void reportGauges(EngineCore& core, size_t frames) {
    const World& world = *core.world;
    core.gaugeFrames += frames;
    // At 48000 Hz this lets a report through after 4800 frames, so the walk over all the buffers
    // below is not made in every block.
    if (core.gaugeFrames < saturate<uint32_t>(world.mSampleRate) / kGaugeReportsPerSecond)
        return;
    core.gaugeFrames = 0;

    uint32_t inUse = 0;
    uint64_t bytes = 0;
    for (const SndBuf& buffer : std::span(world.mBuffers, world.mNumBuffers)) {
        if (buffer.data) {
            ++inUse;
            bytes += buffer.samples * sizeof(float);
        }
    }
    core.host.setGauge(Gauge::definitions, static_cast<uint32_t>(world.mHidden->mGraphDefs.count()));
    core.host.setGauge(Gauge::buffersInUse, inUse);
    // The gauge has 32 bits, so a larger sum shows as the highest number and does not wrap round.
    core.host.setGauge(Gauge::bufferBytes, saturate<uint32_t>(bytes));
}

/// Units will index the frames without a further check, and what lies outside the assets area gets freed.
bool holdsItsFrames(const World& world, const AssetCommitRecord& asset) {
    // The address must also suit a float, and the count is multiplied in 64 bits so that it cannot
    // wrap round to a small one. 1000 stereo frames need 2000 floats, or 8000 bytes; bytes left
    // over that make no whole float do not count.
    return World_InAssetsArea(world, asset.data.data()) &&
           reinterpret_cast<uintptr_t>(asset.data.data()) % alignof(float) == 0 &&
           uint64_t{asset.frames} * asset.channels <= asset.data.size() / sizeof(float);
}

CommitResult commitFrames(World& world, const AssetCommitRecord& asset) {
    // Must come first, as the ID is the index into the buffers below.
    if (asset.id >= world.mNumBuffers)
        return CommitResult::noSuchBuffer;
    // Frames from an earlier commit may be replaced, but a buffer whose frames lie elsewhere is in
    // use and keeps them.
    if (const float* held = world.mBuffersStaged[asset.id].data; held && !World_InAssetsArea(world, held))
        return CommitResult::bufferInUse;
    // Written as a negation so that a NaN is refused along with zero and negative rates.
    if (asset.frames == 0 || asset.channels == 0 || !(asset.sampleRate > 0))
        return CommitResult::badFormat;
    auto* const frames = reinterpret_cast<float*>(asset.data.data());
    // The frames are checked before the buffer is given them, and a refusal by either has the same
    // result.
    return holdsItsFrames(world, asset) &&
                   buffer_set_data(world, asset.id, frames, asset.frames, asset.channels, asset.sampleRate)
               ? CommitResult::committed
               : CommitResult::framesRefused;
}

CommitResult commitDefinitions(World& world, const AssetCommitRecord& asset) {
    if (asset.data.empty())
        return CommitResult::noBytes;
    DefinitionError error;
    GraphDef* list = GraphDef_Recv(world, asset.data, error);
    if (!list)
        return CommitResult::noDefinition;

    // After a rebuild the host commits its assets in any order, and the newest definition of each name must win.
    for (GraphDef** link = &list; *link;) {
        GraphDef& def = **link;
        // With stamp 12 loaded, a commit of 10 is dropped, while 12 or 13 takes its place.
        if (const GraphDef* loaded = World_GetGraphDef(world, def.mName); loaded && loaded->mGeneration > asset.id) {
            *link = def.mNext;
            // Taken off the list beforehand, because its link to the next one goes with it.
            GraphDef_Free(world, def);
        } else {
            // Stamped before it is installed, so that later commits can be compared with it.
            def.mGeneration = asset.id;
            link = &def.mNext;
        }
    }
    // The list is empty here when every definition was older than the one loaded.
    return list && GraphDef_Install(world, list) ? CommitResult::committed : CommitResult::nothingInstalled;
}

} // namespace

EngineHost& EngineCore_Host(EngineCore& core) { return core.host; }
const DspConfig& EngineCore_Config(const EngineCore& core) { return core.config; }

void* EngineCore_HostAlloc(EngineCore& core, size_t size) { return size != 0 ? core.host.alloc(size) : nullptr; }

void EngineCore_HostFree(EngineCore& core, const void* block) {
    const MutableBytes area = core.config.assetsArea;
    // One unsigned comparison tests both ends, as an address below the area wraps round to a huge
    // distance. Such a block is part of the host's assets and must not be given back to the
    // allocator.
    const bool inAssets = reinterpret_cast<uintptr_t>(block) - reinterpret_cast<uintptr_t>(area.data()) < area.size();
    if (block && !inAssets)
        core.host.free(const_cast<void*>(block));
}

uint64_t EngineCore_FastMemoryBytes(std::string_view optionText) {
    // Text that cannot be parsed gives 0. Otherwise the option counts in units of 1024 bytes: 8192
    // gives 8388608, plus the slack of 4096.
    EngineOptionValues options;
    return EngineOptions_Parse(optionText, options) ? uint64_t{options.realTimeMemorySize} * 1024 + kFastMemorySlack
                                                    : 0;
}

uint64_t EngineCore_BulkMemoryBytes(std::string_view optionText) {
    EngineOptionValues options;
    // The size is the same for all options, but text that cannot be parsed still gives 0.
    return EngineOptions_Parse(optionText, options) ? kBulkMemoryBytes : 0;
}

EngineCorePtr EngineCore_New(const DspConfig& config, const EngineHostCallbacks* callbacks, std::string& error) {
    // Made on the stack first, since the allocator is needed before there is an instance to hold
    // the callbacks.
    const EngineHost host(callbacks);
    void* const block = host.alloc(sizeof(EngineCore));
    if (!block) {
        error = "out of memory: the guest's bulk memory cannot hold the instance";
        return nullptr;
    }
    // From here on the pointer owns the block, so each early return below releases it. Times count
    // in units of 2^-32 seconds, hence the factor.
    EngineCorePtr core(new (block) EngineCore{config, host, config.sampleRate * 0x1p-32});

    WorldOptions options;
    if (!readOptions(config, host, options, error))
        return nullptr;
    const platform::ScopedFlushToZero flushToZero;
    core->world = World_Create(options, *core, error);
    if (!core->world)
        return nullptr;

    HiddenWorld& hidden = *core->world->mHidden;
    // The mirror has to be ready before the top group can be entered in it.
    if (!NodeTreeMirror_Init(hidden.mMirror, core->host, config.nodeTreeRegion)) {
        error = "out of memory: the guest's bulk memory cannot hold the node tree's indices";
        return nullptr;
    }
    NodeTreeMirror_Add(hidden.mMirror, Node_Place(*core->world->mTopGroup), hidden.mGroupDef.mName);

    // Comes last, since it performs an ordinary packet and needs the finished World. Its source is
    // 0.
    if (hidden.mClients.savedAsOn())
        EngineCore_Send(core.get(), OscBuffer<32>("/notify", 1).finish(), kImmediately, 0, 0);
    return core;
}

int32_t EngineCore_Reconfigure(EngineCore*, double, uint32_t, uint32_t) {
    // Nothing is changed and the answer is fixed. This keeps it in step with the flags that the
    // engine reports about itself.
    static_assert(EngineCore_Info().reconfigureFlags == 0, "an engine that follows in place must say so here");
    return 1;
}

void EngineCore_Free(EngineCore* core) {
    if (!core)
        return;
    // There is no World when the creation failed halfway.
    if (core->world)
        World_Cleanup(*core->world);
    // The callbacks lie inside the block that is about to go, so a copy of them has to do the
    // freeing.
    const EngineHost host = core->host;
    std::destroy_at(core);
    host.free(core);
}

void EngineCore_Send(EngineCore* core, Bytes packet, uint64_t time, uint32_t source, uint64_t blockStart) {
    if (!core || packet.empty())
        return;
    const platform::ScopedFlushToZero flushToZero;
    // The offsets must be set first, as they are what the packet's commands find in the World.
    placeInBlock(*core, time, blockStart);
    // The source becomes the target of the replies, so they go back to the one who sent the
    // packet.
    PerformOSCPacket(*core->world, packet, {core->world, EngineCore_SendReply, source});
}

void EngineCore_Process(EngineCore* core, std::span<const float* const> inputs, std::span<float* const> outputs,
                        uint32_t frames, uint64_t hostTime, InputChanges changedInputs, SilentOutputs silentOutputs) {
    // Without an instance the host still gets zeros, and not whatever its buffers held.
    if (!core)
        return playSilence(outputs, frames);
    const platform::ScopedFlushToZero flushToZero;
    World& world = *core->world;
    const size_t length = std::min<size_t>(frames, world.mBlockSize);
    world.mHostTime = hostTime;

    // An input that has not changed is still on its bus, unless a unit has written there or the block is another
    // length.
    const bool unitsWrote = std::exchange(world.mInputBusesWritten, false);
    const bool otherLength = std::exchange(core->inputLength, length) != length;
    // Without a mask the host has said nothing about changes, so every input is copied.
    const bool copyAll = unitsWrote || otherLength || changedInputs.empty();
    for (size_t i = 0; i < std::min<size_t>(inputs.size(), world.mNumInputs); ++i)
        if (inputs[i] && (copyAll || hasChanged(changedInputs, i)))
            std::copy_n(inputs[i], length, busChannel(world, world.mNumOutputs + i));

    // The inputs must be on their buses before this. The drops are counted up after the messages
    // have been flushed, and the outputs are read once the units have run.
    World_BeginBlock(world);
    World_RunBlock(world, inputs.size());
    World_FlushMessages(world);
    warnOfDrops(*core, length);

    const size_t played = std::min<size_t>(outputs.size(), world.mNumOutputs);
    for (size_t i = 0; i < played; ++i) {
        if (!outputs[i])
            continue;
        // A bus that no one wrote in this block is silent.
        if (world.mAudioBusTouched[i] == world.mBlockCounter) {
            // The mask goes both ways: a bit set on entry says that the output still holds zeros,
            // and sound written here must clear it.
            std::copy_n(busChannel(world, i), length, outputs[i]);
            markSilent(silentOutputs, i, false);
        } else if (!isSilent(silentOutputs, i)) {
            // Skipped for an output that is already zero. The bit is set when the zeros cover all
            // the host's frames, so a partly filled output is not declared silent.
            std::fill_n(outputs[i], length, 0.f);
            markSilent(silentOutputs, i, length == frames);
        }
    }
    // Outputs beyond the engine's own have no bus behind them.
    playSilence(outputs.subspan(played), frames);
    reportGauges(*core, length);
}

uint32_t EngineCore_SynthCount(const EngineCore* core) { return core && core->world ? core->world->mNumGraphs : 0; }

uint32_t EngineCore_ScopeMisses(const EngineCore& core) { return core.world->mScopeMisses; }

CommitResult EngineCore_CommitAsset(EngineCore* core, const AssetCommitRecord& asset) {
    // A record shorter than this lacks some of the fields read below.
    if (!core || asset.recordSize < AssetCommitRecord::kSize)
        return CommitResult::noInstance;
    if (asset.kind == AssetKind::frames)
        return commitFrames(*core->world, asset);
    // The ID of definitions is also their stamp of age, so a number below the first stamp is
    // refused as a bad kind.
    if (asset.kind == AssetKind::definitions && asset.id >= kFirstDefinitionStamp)
        return commitDefinitions(*core->world, asset);
    return CommitResult::badKind;
}

} // namespace zelkor::engine
