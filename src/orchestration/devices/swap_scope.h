// The quiet phase around a change of device. On the device lane, with the device lock held.
#pragma once

#include "core/core_scope.h"
#include "orchestration/devices/device_rig.h"

namespace zelkor {

/// While it lives no audio source runs and the core is held, so clients' messages wait in the rings. A hot scope keeps
/// the synthesis engine as it is. A cold one removes it, and its owner brings a new one up with `restartCoreAtRate`.
class SwapScope {
public:
    /// Fades the output to silence first, which takes at most a second.
    SwapScope(DeviceRig& rig, bool cold);
    ~SwapScope();

    bool cold() const { return mCold; }
    void promoteToCold();
    void restartCoreAtRate(double rate);

    struct Outcome {
        bool started = false; ///< False when the source delivered no block.
        /// Not 0: the device is really run at this rate. The output stays silent until the caller has adopted it.
        double sessionRate = 0;
    };

    /// Starts the audio source and lets the core go.
    Outcome finish(bool measureRate);

private:
    void announceRebuild();
    void fadeOutAndWait();
    void pauseNrtGateway();
    void resumeNrtGateway();
    void removeGuest();

    DeviceRig& mRig;
    EngineParts& mEngine;
    bool mCold;
    bool mPauseAsked = false;
    bool mGatewayPaused = false;
    const std::pair<int32_t, int32_t> mRateAndBufferBefore;
    std::optional<CoreScope> mCoreScope;
};

/// The rate that the open device reports, when it is not the one it was started at and the pace of its callbacks bears
/// the report out; else 0. In that case only, it waits for up to a second.
double measureCallbackRate(DeviceRig& rig);

} // namespace zelkor
