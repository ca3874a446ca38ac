/*
 * Makes the shared segments if the configuration asks for them, falls back to private pages for
 * the lanes, and then points the core's configuration at whichever exists.
 */
#include "orchestration/engine_memory.h"

#include "core/core_log.h"

namespace zelkor {

void EngineMemory::allocate(ZuzaraderCore* core, const EngineConfig& config) {
    try {
        if (config.makeShmSegment)
            mShmSegment.emplace();
        if (config.makeShmSegment && config.shmCommands)
            mCommandSegment.emplace(config.assetsLaneBytes, config.returnsLaneBytes);
    } catch (const std::exception& error) {
        corePrintf(core, "[engine] shared memory creation failed: %s", error.what());
        // Also reached when only the command segment failed: the arena's segment is then given up
        // too.
        mShmSegment.reset();
    }

    if (!mCommandSegment) {
        // Rounded up to 16 bytes: 100 becomes 112.
        mAssets = platform::Pages(alignUp(config.assetsLaneBytes, 16));
        mReturns = platform::Pages(alignUp(config.returnsLaneBytes, 16));
    }
}

void EngineMemory::lendTo(CoreConfig& config) const {
    config.arena = mShmSegment ? mShmSegment->arena() : nullptr;
    config.assets = mCommandSegment ? mCommandSegment->assets() : CoreLane{mAssets.bytes()};
    config.returns = mCommandSegment ? mCommandSegment->returns() : CoreLane{mReturns.bytes()};
}

} // namespace zelkor
