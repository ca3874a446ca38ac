/*
 * Builds a World in the host's memory, starts it, runs its blocks and takes it down again.
 * `World_Create` calls `World_New` for the tables, buses and pool, then sets the rates and has
 * `World_Start` make the wire and scratch spaces. The World's raw pointers mostly look into arrays
 * that `HiddenWorld` owns, so both have to be changed together. For each block, `World_BeginBlock`
 * has to come before `World_RunBlock`, because bus stamps are compared with the counter that it
 * advances. `World_Cleanup` accepts a World at any stage once its hidden part exists, and failed
 * construction relies on that.
 */
#include "engine/buffer_shape.h"
#include "engine/graph_def_library.h"
#include "engine/hidden_world.h"
#include "engine/host_bridge.h"
#include "engine/node_functions.h"
#include "engine/side_by_side.h"
#include "engine/unit_interface.h"
#include "engine/world_functions.h"
#include "platform/time.h"
#include "zuzarader/base/text.h"

#include <cstdio>
#include <stdexcept>

namespace zelkor::engine {
namespace {

constexpr uint32_t kNeverTouched = UINT32_MAX;
constexpr uint64_t kMaxBufferSamples = 0x1FFFFFFF;

constexpr const char* kOutOfMemory = "bad allocation";

// Turns a failed step of `build` into an exception, which `World_New` catches to undo everything
// made so far.
void require(bool condition, const char* otherwise) {
    if (!condition)
        throw std::runtime_error(otherwise);
}

/// Stores an array in its owner and returns where it is.
template <class T>
T* keep(OwnedArray<T>& owner, OwnedArray<T> array, const char* withoutMemory) {
    owner = std::move(array);
    require(static_cast<bool>(owner), withoutMemory);
    return owner.data();
}

/// Hands the pool its first area, prepared by `makePool`, and any later one from the host.
void* World_PoolNewArea(World* world, size_t size) {
    HiddenWorld& hidden = *world->mHidden;
    // The exchange makes sure that the first area is handed out once. Its size is not compared
    // with the one asked for, so `makePool` has to have made it large enough.
    return hidden.mPoolFirstArea ? std::exchange(hidden.mPoolFirstArea, nullptr) : World_HostAlloc(*world, size);
}

/// The host's fast memory is only forgotten.
void World_PoolFreeArea(World* world, void* area) {
    if (area != world->mHidden->mFastMemoryBase)
        World_HostFree(*world, area);
}

void makePool(World& world, MutableBytes fastMemory, size_t size) {
    HiddenWorld& hidden = *world.mHidden;
    const size_t areaSize = size + RTPool::kAreaOverhead;
    // Fast memory is used only if the whole area fits, overhead included; it is never combined
    // with host memory. Recording it as `mFastMemoryBase` is what keeps `World_PoolFreeArea` from
    // giving it to the host's allocator.
    if (fastMemory.size() >= areaSize) {
        hidden.mPoolFirstArea = hidden.mFastMemoryBase = fastMemory.data();
    } else if (!(hidden.mPoolFirstArea = World_HostAlloc(world, areaSize))) {
        char text[200];
        formatInto(text,
                   "World_New: RT pool of %zu bytes was asked for and the guest's memory cannot hold it - size the "
                   "memory for it (morvath_heap_bytes) or lower realTimeMemorySize",
                   size);
        World_Print(world, "%s\n", text);
        throw std::runtime_error(text);
    }
    hidden.mPool.emplace(World_PoolNewArea, World_PoolFreeArea, &world, size);
}

// Needs the pool, since the node table reserves its room there, while the table of definitions
// lives in host memory.
void makeTree(World& world, const WorldOptions& options) {
    HiddenWorld& hidden = *world.mHidden;
    require(hidden.mGraphDefs.reserve(hidden.mHost, options.maxGraphDefs), kOutOfMemory);
    require(hidden.mNodes.reserve(*hidden.mPool, options.maxNodes),
            "FAILURE IN SERVER: HashTable allocation failed: out of memory!\n");
    World_InitGroupDef(world);
    require(Group_New(world, 0, world.mTopGroup) == Error::none, "World_New: no memory for the root group");
}

void makeBuses(World& world, const WorldOptions& options) {
    auto& host = World_Host(world);
    WorldArrays& arrays = world.mHidden->mArrays;
    // The local copies are `size_t`, so the sample count below is worked out at that width. With
    // 1024 channels and blocks of 64 the audio buses take 65536 floats, while a control bus takes
    // a single one.
    const size_t audio = world.mNumAudioBusChannels = options.numAudioBusChannels;
    const size_t control = world.mNumControlBusChannels = options.numControlBusChannels;

    const char* const noBuses = "World_New: no memory for the buses";
    world.mAudioBus = keep(arrays.audioBus, OwnedArray<float>::filled(host, audio * world.mBlockSize), noBuses);
    world.mControlBus = keep(arrays.controlBus, OwnedArray<float>::filled(host, control), noBuses);

    const auto stamps = [&](OwnedArray<uint32_t>& owner, size_t count) {
        return keep(owner, OwnedArray<uint32_t>::filled(host, count, kNeverTouched),
                    "bus-touched arrays not allocated");
    };
    world.mAudioBusTouched = stamps(arrays.audioBusTouched, audio);
    world.mControlBusTouched = stamps(arrays.controlBusTouched, control);
}

void makeBuffers(World& world, uint32_t count) {
    auto& host = World_Host(world);
    WorldArrays& arrays = world.mHidden->mArrays;
    const char* const noSlots = "World_New: no memory for the buffer slots";
    world.mBuffers = keep(arrays.buffers, OwnedArray<SndBuf>::filled(host, count), noSlots);
    world.mBuffersStaged = keep(arrays.buffersStaged, OwnedArray<SndBuf>::filled(host, count), noSlots);
    world.mBufferUpdates = keep(arrays.bufferUpdates, OwnedArray<SndBufUpdates>::filled(host, count), noSlots);
    // Set last, because `World_Cleanup` walks this many slots in both arrays. If an allocation
    // above throws, the count is still 0 and the walk touches neither.
    world.mNumBuffers = count;
}

void makeGenerators(World& world, const WorldOptions& options) {
    HiddenWorld& hidden = *world.mHidden;
    hidden.mRandomSeed = options.randomSeed;
    world.mNumRGens = options.numRGens;
    // The array may start uninitialized because the loop below sets up every generator before
    // anything draws from one.
    world.mRGens = keep(hidden.mArrays.generators, OwnedArray<RGen>::uninitialized(hidden.mHost, options.numRGens),
                        "World_New: no memory for the random generators");
    for (RGen& generator : hidden.mArrays.generators.items())
        RGen_Init(generator, World_RandomSeed(world));
}

/// Null when there is no memory for it. All of it starts as silence, so that a constructor which looks at an audio
/// input finds the same on every run.
float* blocks(World& world, OwnedArray<float>& owner, size_t count) {
    owner = OwnedArray<float>::filled(World_Host(world), count * world.mBlockSize);
    return owner.data();
}

/// Makes the spread space as long as the definitions read so far need. False, with the space as it was, without
/// memory.
bool growSpreadSpace(World& world) {
    const HiddenWorld& hidden = *world.mHidden;
    const size_t longest = World_LongestBlock(world), plain = static_cast<size_t>(world.mBlockSize);
    // Dividing the limit avoids a product that could itself wrap. The lower bound of 1 matters
    // before `World_Start`, when the longest block is still 0 and would otherwise be a divisor.
    if (hidden.mSpreadBlocks > SIZE_MAX / sizeof(float) / std::max<size_t>(plain, 1) ||
        hidden.mResampledSpreadBlocks > SIZE_MAX / sizeof(float) / std::max<size_t>(longest, 1))
        return false;
    // One space serves both kinds of unit, so the larger need decides. With blocks of 64 and a
    // longest block of 4096, 10 plain blocks need 640 floats and 2 resampled ones need 8192, so
    // the length becomes 8192.
    const size_t length = std::max(hidden.mSpreadBlocks * plain, hidden.mResampledSpreadBlocks * longest);
    if (length <= world.mSpreadSpaceLength)
        return true;
    // The new space is made before the old one is let go, so a failure leaves the pointer, the
    // length and the owner as they were. The old contents are not copied over.
    auto space = OwnedArray<float>::filled(World_Host(world), length);
    if (!space)
        return false;
    world.mSpreadSpace = space.data();
    world.mSpreadSpaceLength = length;
    world.mHidden->mArrays.spreadSpace = std::move(space);
    return true;
}

std::mutex* makeLock(World& world) {
    void* const block = World_HostAlloc(world, sizeof(std::mutex));
    require(block != nullptr, kOutOfMemory);
    return new (block) std::mutex;
}

void freeLock(World& world, std::mutex* lock) {
    if (lock) {
        // The mutex was constructed in place in a host block, so it has to be destroyed by hand
        // before the block goes back.
        std::destroy_at(lock);
        World_HostFree(world, lock);
    }
}

/// Throws what went wrong, and leaves the World fit for `World_Cleanup`.
void build(World& world, const WorldOptions& options, const DspConfig& config) {
    world.mBlockSize = static_cast<int32_t>(options.blockSize);
    world.mNumInputs = options.numInputs;
    world.mNumOutputs = options.numOutputs;
    world.mVerbosity = options.verbosity;

    try {
        // Running out of memory here becomes the same text that `require` gives elsewhere, so the
        // caller sees one message for it.
        initialize_library(world, config.unitFamilies);
    } catch (const std::bad_alloc&) {
        throw std::runtime_error(kOutOfMemory);
    }
    // The option counts units of 1024 bytes and is widened before multiplying: 8192 gives 8388608
    // bytes.
    makePool(world, config.fastMemory, size_t{options.realTimeMemorySize} * 1024);
    makeTree(world, options);
    makeBuses(world, options);
    makeBuffers(world, options.numBuffers);
    world.mRealTime = options.realTime;
    world.mSharedControls = options.sharedControls;
    makeGenerators(world, options);
    world.mNonRealTimeLock = makeLock(world);
    world.mWorldLock = makeLock(world);
    // Only kept for `World_Start`, which copies it to `mMaxWireBufs`. Until then
    // `World_LongestBlock` gives 0.
    world.mHidden->mMaxWireBufs = options.maxWireBufs;
}

bool isValidShape(int64_t frames, int64_t channels) {
    // The cast makes the product 64 bits wide and unsigned, so two positive 32-bit factors cannot
    // overflow it. The lower bounds are tested first, which keeps negative values out of the cast.
    return frames >= 1 && channels >= 1 && static_cast<uint64_t>(frames) * channels <= kMaxBufferSamples;
}

} // namespace

// Takes over only what the host's values contain. The block size, the numbers of inputs and
// outputs and the preferred sample rate, among others, keep what they had.
void WorldOptions::setOptions(const EngineOptionValues& values) {
    verbosity = static_cast<int32_t>(values.verbosity);
    loadGraphDefs = values.loadGraphDefs != 0;
    numControlBusChannels = values.numControlBusChannels;
    numAudioBusChannels = values.numAudioBusChannels;
    numBuffers = values.numBuffers;
    maxNodes = values.maxNodes;
    maxGraphDefs = values.maxGraphDefs;
    maxWireBufs = values.maxWireBufs;
    numRGens = values.numRGens;
    realTimeMemorySize = values.realTimeMemorySize;
    randomSeed = values.randomSeed;
}

World* World_New(const WorldOptions& options, EngineCore& core, std::string& error) {
    EngineHost& host = EngineCore_Host(core);
    void* const worldBlock = EngineCore_HostAlloc(core, sizeof(World));
    if (!worldBlock) {
        error = "World_New: no memory for the World";
        return nullptr;
    }
    void* const hiddenBlock = EngineCore_HostAlloc(core, sizeof(HiddenWorld));
    if (!hiddenBlock) {
        // Nothing has been constructed yet, so the raw block is returned directly; `World_Cleanup`
        // would need `mHidden`.
        EngineCore_HostFree(core, worldBlock);
        error = "World_New: no memory for the World's tables";
        return nullptr;
    }
    // Both objects are complete before the `try`, since `World_Cleanup` reads `mHidden` at once
    // and later destroys it.
    World* const world = new (worldBlock) World;
    world->mHidden = new (hiddenBlock) HiddenWorld(core, *world, host, EngineCore_Config(core));
    world->mTempoState = EngineCore_Config(core).tempoState;
    World_InitInterface(*world);

    try {
        build(*world, options, EngineCore_Config(core));
        return world;
    } catch (const std::exception& exception) {
        std::fprintf(stderr, "[World_New] EXCEPTION: %s\n", exception.what());
        error = exception.what();
    } catch (...) {
        // Leaves `error` untouched; `World_Create` supplies a text if it is still empty.
        std::fputs("[World_New] UNKNOWN EXCEPTION\n", stderr);
    }
    World_Cleanup(*world);
    return nullptr;
}

World* World_Create(const WorldOptions& options, EngineCore& core, std::string& error) {
    World* const world = World_New(options, core, error);
    if (!world) {
        if (error.empty())
            error = "World_New returned null";
        return nullptr;
    }
    // Comes before the start, so that the rates are set by the time the World counts as running.
    World_SetSampleRate(*world, options.preferredSampleRate);
    const char* failure = nullptr;
    if (!world->mAudioBusTouched || !world->mControlBusTouched)
        failure = "bus-touched arrays not allocated";
    if (!failure && !world->mRunning)
        World_Start(*world);
    // `World_Start` returns nothing and leaves a null pointer wherever an allocation failed, so
    // this is where such a failure is noticed. The lanes' space is tested through its owner, as
    // the World has no pointer to it.
    if (!failure && (!world->mWireBufSpace || !world->mHidden->mArrays.laneWireSpace || !world->mZeroWire ||
                     !world->mScratchBuffer || !world->mSpreadSpace || !world->mSpareSpace))
        failure = "wire buffer allocation failed";
    if (failure) {
        error = failure;
        World_Cleanup(*world);
        return nullptr;
    }
    return world;
}

void World_SetSampleRate(World& world, double sampleRate) {
    world.mSampleRate = sampleRate;
    world.mAudioRate = Rate(sampleRate, world.mBlockSize);
    // The control rate is one value per block: 48000 Hz with blocks of 64 gives 750 values a
    // second.
    world.mControlRate = Rate(sampleRate / world.mBlockSize, 1);
}

void World_Start(World& world) {
    HiddenWorld& hidden = *world.mHidden;
    WorldArrays& arrays = hidden.mArrays;
    // The counter and the stamps are reset together. A stamp left from an earlier run could equal
    // the restarted counter and make an unwritten bus look written.
    world.mBlockCounter = 0;
    std::fill_n(world.mAudioBusTouched, world.mNumAudioBusChannels, kNeverTouched);
    std::fill_n(world.mControlBusTouched, world.mNumControlBusChannels, kNeverTouched);

    // Has to be set before the spare and spread spaces are made, because `World_LongestBlock`
    // depends on it.
    const uint32_t wires = world.mMaxWireBufs = hidden.mMaxWireBufs;
    world.mWireBufSpace = blocks(world, arrays.wireBufSpace, wires);
    arrays.laneWireSpace =
        OwnedArray<float>::filled(World_Host(world), WireLaneStride(wires, world.mBlockSize) * (kMaxLanes - 1));
    hidden.mZeroWire = {
        .mScalarValue = 0, .mCalcRate = 0, .mFromUnit = nullptr, .mBuffer = blocks(world, arrays.zeroWire, wires)};
    world.mZeroWire = hidden.mZeroWire.mBuffer ? &hidden.mZeroWire : nullptr;
    world.mScratchBuffer = blocks(world, arrays.scratchBuffer, wires);
    // `blocks` multiplies by the block size again, hence the division. With at least 64 wires and
    // blocks of 64, that is 8 * 4096 / 64 = 512 blocks.
    world.mSpareSpace = blocks(world, arrays.spareSpace, kSpareSlots * World_LongestBlock(world) / world.mBlockSize);
    // A length of 0 makes `growSpreadSpace` allocate for all that was reserved before the start,
    // instead of finding the old length sufficient.
    world.mSpreadSpaceLength = 0;
    arrays.spreadSpace = {};
    world.mSpreadSpace = growSpreadSpace(world) ? arrays.spreadSpace.data() : nullptr;

    World_DropMessages(world);
    world.mRunning = true;
}

void World_Cleanup(World& world) {
    HiddenWorld& hidden = *world.mHidden;
    // Fetched now because the last two blocks are returned through it after `hidden` has been
    // destroyed.
    EngineCore& core = hidden.mCore;
    world.mRunning = false;
    // The mirror keeps the last tree, and the host its assets: it commits them again to the next instance.
    NodeTreeMirror_Free(hidden.mMirror);
    // Nodes go first, then the definitions, then the unit library, so that each is gone before
    // what it refers to: a definition's units point at their `UnitDef`.
    if (world.mTopGroup)
        Group_FreeAll(*world.mTopGroup);
    GraphDef_FreeList(world, World_TakeGraphDefs(world));
    World_FreeLibrary(world);
    World_SetPianoWavetable(world, {});
    for (uint32_t i = 0; i < world.mNumBuffers; ++i) {
        // After `buffer_set_data` both arrays hold the same pointer. Comparing them frees shared
        // data once and differing data separately.
        if (world.mBuffers[i].data != world.mBuffersStaged[i].data)
            World_HostFree(world, world.mBuffers[i].data);
        World_HostFree(world, world.mBuffersStaged[i].data);
    }
    {
        // A World that was cut short in the making may lack the lock too.
        std::unique_lock holding =
            world.mWorldLock ? std::unique_lock(*world.mWorldLock) : std::unique_lock<std::mutex>();
        WorldArrays& arrays = hidden.mArrays;
        arrays.wireBufSpace = {};
        arrays.laneWireSpace = {};
        arrays.zeroWire = {};
        arrays.scratchBuffer = {};
        arrays.spreadSpace = {};
        arrays.spareSpace = {};
        world.mWireBufSpace = world.mScratchBuffer = world.mSpreadSpace = world.mSpareSpace = nullptr;
        world.mZeroWire = nullptr;
        hidden.mZeroWire = {};
        freeLock(world, std::exchange(world.mNonRealTimeLock, nullptr));
    }
    // The guard's scope has ended, so the mutex is unlocked by now; destroying it while held would
    // be undefined behaviour.
    freeLock(world, std::exchange(world.mWorldLock, nullptr));
    std::destroy_at(&hidden);
    EngineCore_HostFree(core, &hidden);
    EngineCore_HostFree(core, &world);
}

void World_BeginBlock(World& world) {
    // Every output starts the block silent. Only those written in the block before can hold anything, since a writer
    // stamps a bus before it writes, so the rest are left as they are.
    for (uint32_t channel = 0; channel < world.mNumOutputs; ++channel)
        if (world.mAudioBusTouched[channel] == world.mBlockCounter)
            std::fill_n(world.mAudioBus + size_t{channel} * world.mBlockSize, world.mBlockSize, 0.f);
    // Advanced after the clearing, which has to compare the stamps with the number of the block
    // just finished.
    ++world.mBlockCounter;
}

void World_RunBlock(World& world, size_t inputCount) {
    world.mSampleOffset = 0;
    world.mSubsampleOffset = 0;
    // Marks the host's inputs as written in this block. With 2 outputs, 2 inputs and an
    // `inputCount` of 1, only bus 2 is stamped; the minimum keeps a larger count from reaching the
    // private buses.
    std::fill_n(world.mAudioBusTouched + world.mNumOutputs, std::min<size_t>(inputCount, world.mNumInputs),
                world.mBlockCounter);
    World_Run(world);
}

void World_Run(World& world) { world.mTopGroup->mCalcFunc(*world.mTopGroup); }

void* World_Alloc(World& world, size_t size) { return world.mHidden->mPool->alloc(size); }
void World_Free(World& world, void* block) { world.mHidden->mPool->free(block); }

void* World_Realloc(World& world, void* block, size_t size) {
    void* const resized = world.mHidden->mPool->realloc(block, size);
    // Only a failed resize is reported. When `block` is null the caller learns of a failure from
    // the null result alone.
    if (block && !resized)
        World_Print(world, "realloc failed, increase server's memory allocation (e.g. via RezeroDazurid)");
    return resized;
}

uint32_t World_RandomSeed(World& world) {
    HiddenWorld& hidden = *world.mHidden;
    const uint32_t drawn = hidden.mSeedsDrawn++;
    // A fixed seed makes runs repeatable: with 100, successive draws give 100, 101, 102. A seed of
    // 0 selects the clock instead.
    if (hidden.mRandomSeed != 0)
        return hidden.mRandomSeed + drawn;
    constexpr int64_t kSecond = 1'000'000'000;
    const int64_t now = std::chrono::nanoseconds(platform::MonotonicClock::now().time_since_epoch()).count();
    // Mixing in the negated draw number separates seeds taken at the same instant: draw 0 changes
    // nothing, and draw 1 flips all 32 bits.
    return static_cast<uint32_t>((now % kSecond) ^ (now / kSecond)) ^ -drawn;
}

size_t World_LongestBlock(const World& world) {
    // With blocks of 64, 16 wire buffers give 1024 samples, and 64 or more give 4096.
    return std::min<size_t>(world.mMaxWireBufs, kMaxUpsampling) * world.mBlockSize;
}

bool World_ReserveSpreading(World& world, size_t blocks, bool resampled) {
    size_t& reserved = resampled ? world.mHidden->mResampledSpreadBlocks : world.mHidden->mSpreadBlocks;
    if (blocks <= reserved)
        return true;
    // The new need is stored first because `growSpreadSpace` reads it from there. If that fails,
    // the old value is put back, so a refused definition leaves no trace.
    const size_t before = std::exchange(reserved, blocks);
    // Until then `World_Start` makes the space.
    if (!world.mRunning || growSpreadSpace(world))
        return true;
    reserved = before;
    return false;
}

bool World_BufAlloc(World& world, SndBuf& buffer, int32_t channels, int32_t frames, double sampleRate) {
    if (!isValidShape(frames, channels))
        return false;
    // The product is taken in 32 bits, which the shape check makes possible: it limits the samples
    // to 536870911.
    auto* const data = static_cast<float*>(World_Calloc(world, frames * channels, sizeof(float)));
    if (data)
        SndBuf_SetFrames(buffer, data, frames, channels, sampleRate);
    return data != nullptr;
}

bool buffer_set_data(World& world, uint32_t number, float* data, uint32_t frames, uint32_t channels,
                     double sampleRate) {
    // The arguments widen to 64 bits without a sign, so 4000000000 frames stay positive and fail
    // the limit. Whatever passes also fits the signed casts below.
    if (!isValidShape(frames, channels)) {
        World_Print(world, "[buffer_set_data] invalid dimensions (frames %d, channels %d)\n",
                    static_cast<int32_t>(frames), static_cast<int32_t>(channels));
        return false;
    }
    SndBuf buffer;
    SndBuf_SetFrames(buffer, data, static_cast<int32_t>(frames), static_cast<int32_t>(channels), sampleRate);
    // Both slots now share `data`, which `World_Cleanup` will give to `World_HostFree`, so it has
    // to come from the host's allocator. The slot's former data is not freed here, and `number`
    // has to be below `mNumBuffers`.
    world.mBuffers[number] = world.mBuffersStaged[number] = buffer;
    ++world.mBufferUpdates[number].writes;
    return true;
}

} // namespace zelkor::engine
