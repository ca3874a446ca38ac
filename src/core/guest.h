// The engine as the core's guest: bringing it up, calling into it, announcing it and removing it.
//
// For the thread that holds the core's lock and carries its mark; any thread may read the facts. A bring-up that fails
// leaves the core running without a guest.
#pragma once

#include "core/block_buffers.h"
#include "core/guest_host.h"
#include "core/guest_memory.h"

#include <optional>

namespace zelkor {

/// Of the running guest. Between guests only the Link lanes stay.
struct GuestFacts {
    std::atomic<double> sampleRate = 0;
    std::atomic<uint32_t> blockFrames = 0;
    std::atomic<uint32_t> inputs = 0;
    std::atomic<uint32_t> outputs = 0;
    std::atomic<uint32_t> linkLaneBase = 0;
    std::atomic<uint32_t> linkLaneCount = 0;
};

class Guest {
public:
    explicit Guest(CoreHostState& state);

    explicit operator bool() const { return mInstance != nullptr; }
    const engine::EngineCore* instance() const { return mInstance.get(); }
    const GuestFacts& facts() const { return mFacts; }
    /// Whether one runs, at this rate and block size and for these device channels.
    bool runsAs(const CoreConfig& config) const;
    /// As a difference of time tags.
    uint64_t blockDuration() const { return mBlockDuration; }
    BlockBuffers& buffers() { return mBuffers; }
    /// It runs, has no synth, and has announced itself.
    bool isIdle() const { return mInstance && !mAnnouncement && engine::EngineCore_SynthCount(mInstance.get()) == 0; }
    GuestMemory& memory() { return mMemory; }

    /// Builds the engine in the installed arena, and commits the held assets to it.
    bool engineBringUp();
    /// Null unless the last bring-up failed.
    const char* bringUpError() const { return mFailed ? mError : nullptr; }
    void remove();

    /// Whether the engine took the rate and the counts where it runs.
    bool reconfigure(double sampleRate, uint32_t inputs, uint32_t outputs);
    void send(const DrainCallCtx& call, Bytes packet);
    engine::CommitResult commit(const engine::AssetCommitRecord& asset);
    void process(uint64_t blockTag);

    // `frames` of 0 means the block size. An announcement that finds no room waits for `coreSendSetup`.
    void coreAnnounceSetup(uint32_t frames);
    void announceChange(double sampleRate, uint32_t frames);
    /// False while an announcement is still waiting.
    bool coreSendSetup() { return !mAnnouncement || sendAnnouncement(); }

private:
    struct Announcement {
        std::string_view address;
        uint32_t sampleRate;
        uint32_t frames;
    };

    engine::DspConfig planEngine();
    void placeLanes(engine::DspConfig& dsp);
    bool provideMemory(engine::DspConfig& dsp);
    bool createInstance(const engine::DspConfig& dsp);
    void publish(const engine::DspConfig& dsp);
    void commitHeldAssets();
    /// Keeps the first failure of a bring-up, at most 511 characters of it. Returns false.
    bool noteBringUpFailure(std::string_view error);
    /// Notes it and prints it on stderr.
    bool reportBringUpFatal(std::string_view error);
    void announce(std::string_view address, double sampleRate, uint32_t frames);
    bool sendAnnouncement();

    CoreHostState& mState;
    engine::EngineHostCallbacks mHost{};
    GuestMemory mMemory;
    BlockBuffers mBuffers;
    engine::EngineCorePtr mInstance;

    GuestFacts mFacts;
    uint32_t mDeviceInputs = 0;
    uint32_t mDeviceOutputs = 0;
    uint64_t mBlockDuration = 0;
    std::optional<Announcement> mAnnouncement;

    std::atomic<bool> mFailed = false;
    char mError[512] = {};
};

} // namespace zelkor
