// The memory that the host side lends to the core: the arena's segment and the two lanes. It is set up by bring-up,
// does not change afterwards, and must outlive the core.
#pragma once

#include "orchestration/command_segment.h"
#include "orchestration/engine_config.h"
#include "orchestration/shm_segment.h"
#include "platform/pages.h"

#include <optional>

namespace zelkor {

class EngineMemory {
public:
    /// Segments that cannot be made are logged and done without; lanes that cannot be are empty.
    void allocate(ZuzaraderCore* core, const EngineConfig& config);

    /// Fills in the arena and the lanes.
    void lendTo(CoreConfig& config) const;

    ShmSegment* shmSegment() { return mShmSegment ? &*mShmSegment : nullptr; }
    CommandSegment* commandSegment() { return mCommandSegment ? &*mCommandSegment : nullptr; }

private:
    std::optional<ShmSegment> mShmSegment;
    std::optional<CommandSegment> mCommandSegment;
    // The lanes, when there is no command segment to hold them.
    platform::Pages mAssets;
    platform::Pages mReturns;
};

} // namespace zelkor
