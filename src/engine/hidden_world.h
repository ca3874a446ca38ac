// The part of the World that units do not see, and the World's life: built, run block by block, torn down.
// Engine thread only.
#pragma once

#include "engine/client_registry.h"
#include "engine/engine_messages.h"
#include "engine/graph_def.h"
#include "engine/node_functions.h"
#include "engine/node_mirror.h"
#include "engine/options.h"
#include "engine/rt_pool.h"
#include "engine/unit_library.h"

#include <mutex>

namespace zelkor::engine {

/// What a World is built with: the option values, widened to the host's channels, and the host's own sizes.
struct WorldOptions {
    int32_t verbosity = 0;
    bool loadGraphDefs = false; ///< Carried only: definitions arrive as packets and committed assets.
    uint32_t blockSize = 64;
    uint32_t numControlBusChannels = 16384;
    uint32_t numAudioBusChannels = 1024;
    uint32_t numBuffers = 1024;
    uint32_t maxNodes = 1024;
    uint32_t maxGraphDefs = 1024;
    uint32_t maxWireBufs = 64;
    uint32_t numRGens = 64;
    uint32_t realTimeMemorySize = 8192; ///< KiB
    uint32_t randomSeed = 0;            ///< 0 seeds from the clock.
    uint32_t numInputs = 8;
    uint32_t numOutputs = 8;
    uint32_t preferredSampleRate = 0; ///< Hz, whole.
    uint32_t maxLogins = 32;
    bool realTime = false; ///< Hand staged commands between threads; see `World::mRealTime`.
    float* sharedControls = nullptr;

    /// The option values, every other field as it is.
    void setOptions(const EngineOptionValues& values);
};

/// The owners of the arrays that the World's fields point into.
struct WorldArrays {
    OwnedArray<float> audioBus, controlBus;
    OwnedArray<uint32_t> audioBusTouched, controlBusTouched;
    OwnedArray<SndBuf> buffers, buffersStaged;
    OwnedArray<SndBufUpdates> bufferUpdates;
    OwnedArray<RGen> generators;
    OwnedArray<float> wireBufSpace, zeroWire, scratchBuffer, spreadSpace, spareSpace;
    /// The sets of wire buffers of lanes 1 on, for synths that run side by side; lane 0's is `wireBufSpace`.
    OwnedArray<float> laneWireSpace;
};

struct HiddenWorld {
    HiddenWorld(EngineCore& core, World& world, EngineHost& host, const DspConfig& config)
        : mCore(core),
          mWorld(world),
          mHost(host),
          mAssetsArea(config.assetsArea),
          mReturnsArea(config.returnsArea),
          mClients(host, config.notifyRegion) {}

    EngineCore& mCore;
    World& mWorld;
    EngineHost& mHost;
    MutableBytes mAssetsArea;
    MutableBytes mReturnsArea;

    uint32_t mRandomSeed = 0; ///< The option: 0 seeds from the clock.
    uint32_t mSeedsDrawn = 0;

    int32_t mLastLookupID = 0; ///< The node that a command named last, for the texts of its errors.
    int32_t mLastAutomaticID = -8;
    int32_t mLastCreatedID = -8;
    int32_t mDumpDepth = 0;
    int32_t mPrintingGroups = 0; ///< The traced or dumped groups around the node that is running.
    int32_t mCommandDepth = 0;   ///< Above 1 while a completion message is being performed.
    NodeWalk* mWalks = nullptr;  ///< The walks through the tree in progress, the innermost first.

    void* mPoolFirstArea = nullptr;  ///< Until the pool takes it.
    void* mFastMemoryBase = nullptr; ///< When the pool lies in the host's fast memory.
    std::optional<RTPool> mPool;
    WorldArrays mArrays;
    Wire mZeroWire{}; ///< Its samples are `mArrays.zeroWire`.

    UnitInterfaceTable mInterface{}; ///< The World's copy of the template.
    UnitLibrary mLibrary;
    uint32_t mMaxWireBufs = 0; ///< Until `World_Start` makes the wire space.
    /// The spread space holds this many blocks of the World's length, and this many of the longest a synth can have.
    /// Enough for every unit of the usual kinds, so that their definitions never need more.
    size_t mSpreadBlocks = 0;
    size_t mResampledSpreadBlocks = kSpareSlots;

    NodeDef mGroupDef;
    OwnedHashTable<Node, ByID<&Node::mID>, RTPool> mNodes;
    OwnedHashTable<GraphDef> mGraphDefs; ///< Variants have entries of their own.
    NodeTreeMirror mMirror;
    ClientRegistry mClients;
    EngineMessages mMessages;
};

/// Builds a World for the instance, with its tables, pool, buses and buffer slots, or takes nothing and says why. It
/// has as many audio buses as `options` says. It needs its rate and `World_Start` before it can run.
World* World_New(const WorldOptions& options, EngineCore& core, std::string& error);
/// `World_New`, `World_SetSampleRate` at the preferred rate and `World_Start`: a World that can run, or null and why.
World* World_Create(const WorldOptions& options, EngineCore& core, std::string& error);
void World_SetSampleRate(World& world, double sampleRate);
/// Gives the World its wire space and its zero wire, and drops any message queued before. A part that finds no memory
/// stays null, which `World_Create` reports.
void World_Start(World& world);
void World_Cleanup(World& world);

/// Clears the output buses and starts a new block.
void World_BeginBlock(World& world);
/// Runs the tree. The first `inputCount` input buses count as written in this block.
void World_RunBlock(World& world, size_t inputCount);
/// Runs the top group once: every group runs its children, and every synth its units.
void World_Run(World& world);

/// Points a buffer at frames where they lie. False when there are more than a buffer can index.
bool buffer_set_data(World& world, uint32_t number, float* data, uint32_t frames, uint32_t channels, double sampleRate);

} // namespace zelkor::engine
