// The engine's state as clients see it. Any thread but the audio thread may call; each change is logged and announced
// once, by the thread that made it.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <string_view>

namespace zelkor {

class OscEgress;

enum class EngineState : int32_t { booting, running, restarting, stopped, error };

class EngineStatus {
public:
    explicit EngineStatus(OscEgress& egress) : mEgress(egress) {}

    EngineState state() const { return mState; }

    /// The reason of an error is kept for later snapshots, also when the state was an error already.
    void setState(EngineState state, std::string_view reason);

    /// Tells one client the current state, whether it has subscribed or not.
    void sendSnapshot(int32_t source) const;

    /// True from the end of bring-up to the start of shutdown.
    bool initialised() const { return mInitialised; }
    /// Returns what it was.
    bool setInitialised(bool initialised) { return mInitialised.exchange(initialised); }

private:
    OscEgress& mEgress;
    std::atomic<EngineState> mState = EngineState::stopped;
    std::atomic<bool> mInitialised = false;
    mutable std::mutex errorMutex; ///< Held while sending, so that the last state a client hears of is the current one.
    std::string errorText;
};

} // namespace zelkor
