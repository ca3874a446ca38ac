// Renders on request, on the caller's thread, as fast as it can. One caller at a time.
//
// Before each block it waits until the control drain has dealt with all that the last one queued, so the same commands
// give the same audio. A block that queued nothing costs no wait and no change of thread.
#pragma once

#include <cstdint>
#include <optional>

namespace zelkor {

struct BlockTiming;
struct EngineParts;

class ManualPump {
public:
    explicit ManualPump(EngineParts& parts) : mParts(parts) {}

    /// Returns the frames rendered: whole blocks, and at least `frames` unless shutdown began, the drain stayed busy
    /// for 30 s or a control call held the core for 5 s.
    uint32_t renderFrames(uint32_t frames);

private:
    /// From here on, wall time is counted in frames at one rate.
    struct Anchor {
        uint64_t sampleTime;
        double wallTime;
        double sampleRate;
    };

    bool refusedBySource() const;
    /// False when the control drain stayed busy for 30 s.
    bool waitGatewayIdle() const;
    bool awaitRoomForReplies() const;
    /// One block, unless a control call holds the core.
    bool renderBlocks();
    BlockTiming nextTiming();

    EngineParts& mParts;
    uint64_t mSampleTime = 0;
    std::optional<Anchor> mAnchor;
};

} // namespace zelkor
