// Notices what goes wrong between a device's callbacks. For the callback's thread; the counts are never reset.
#pragma once

#include "core/core.h"
#include "core/device_processor.h"
#include "zuzarader/base/rate_limiter.h"

#include <optional>

namespace zelkor {

class DeviceWatch {
public:
    explicit DeviceWatch(ZuzaraderCore* core) : mCore(core) {}

    /// The next callback has none before it.
    void deviceStarted() { mLast = {}; }

    /// `now` is in steady seconds.
    void noteCallback(const smoothie::ProcessContext& context, uint32_t frames, uint32_t sampleRate, double now);
    void noteSilence(uint32_t frames, BlockResult why);

    /// Hands the counts to the arena.
    void publish() const;

    /// Since the engine started; none while the device gives no count of its own.
    std::optional<uint32_t> missedCycles() const {
        return mLast.missedCycles < 0 ? std::nullopt : std::optional(mMissedCycles);
    }

private:
    struct Callback {
        double time = 0;
        uint32_t frames = 0;
        double position = -1;
        int64_t missedCycles = -1;
    };

    void noteInterval(double now);
    void noteMissedCycles(int64_t count);
    void notePosition(double position, uint32_t sampleRate);

    ZuzaraderCore* const mCore;
    Callback mLast;

    uint32_t mMissedCycles = 0;
    uint32_t mClockJumps = 0;
    uint32_t mFramesJumped = 0;
    uint32_t mSilentCallbacks = 0;

    // The longest intervals, in microseconds: in this minute, in the one before, and ever.
    double mWindowStart = 0;
    uint32_t mWindowLongest = 0;
    uint32_t mPreviousLongest = 0;
    uint32_t mLongest = 0;

    RateLimiter mMissedLog = RateLimiter::oncePer(std::chrono::seconds(1));
    RateLimiter mJumpLog = RateLimiter::oncePer(std::chrono::seconds(1));
    RateLimiter mSilenceLog = RateLimiter::oncePer(std::chrono::seconds(1));
};

} // namespace zelkor
