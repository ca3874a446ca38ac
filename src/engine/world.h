// The engine's root: buses, buffers, timing and the node tree. One thread at a time may use it, the host's audio side.
// What units have no business with is behind `mHidden`, and what the engine does with it is in
// "engine/world_functions.h".
#pragma once

#include "engine/random.h"
#include "engine/rate.h"
#include "engine/snd_buf.h"

#include <cstddef>
#include <cstdint>
#include <mutex>
#include <span>

namespace zelkor::engine {

struct Group;
struct HiddenWorld;
struct UnitInterfaceTable;
struct Wire;

/// How many blocks of its own a kernel can use at one time; see `Unit::spareBlock`.
inline constexpr uint32_t kSpareSlots = 8;

/// No synth runs faster than this many times the World's rate, so none has a longer block than this many of the
/// World's.
inline constexpr int32_t kMaxUpsampling = 64;

struct World {
    HiddenWorld* mHidden = nullptr;
    UnitInterfaceTable* mInterface = nullptr;

    double mSampleRate = 0;
    int32_t mBlockSize = 0;
    /// Blocks begun so far. It wraps; a bus whose stamp equals it has been written in this block.
    uint32_t mBlockCounter = 0;

    /// One block for each channel: the hardware outputs, then the hardware inputs, then the private buses.
    float* mAudioBus = nullptr;
    float* mControlBus = nullptr;
    uint32_t* mAudioBusTouched = nullptr; ///< Stamps; all bits set until a bus is first written.
    uint32_t* mControlBusTouched = nullptr;
    uint32_t mNumAudioBusChannels = 0;
    uint32_t mNumControlBusChannels = 0;
    uint32_t mNumInputs = 0;
    uint32_t mNumOutputs = 0;
    /// A unit has written on a bus of the hardware inputs since the host's inputs were last copied there. Every writer
    /// of a bus finds it through `audioBusToWrite`, which sets this.
    bool mInputBusesWritten = true;

    uint32_t mNumBuffers = 0;
    SndBuf* mBuffers = nullptr;       ///< What units read.
    SndBuf* mBuffersStaged = nullptr; ///< What commands fill before they install it.
    SndBufUpdates* mBufferUpdates = nullptr;

    Group* mTopGroup = nullptr;
    Rate mAudioRate;
    Rate mControlRate;

    uint32_t mNumRGens = 0;
    RGen* mRGens = nullptr;
    uint32_t mDisintegratorRandom = 1; ///< That unit has a sequence of its own, which no seed reaches.

    uint32_t mNumUnits = 0;
    uint32_t mNumGraphs = 0;
    uint32_t mNumGroups = 0;

    /// Units may hold it for work that the audio thread must not wait for; nothing in this engine takes it.
    std::mutex* mNonRealTimeLock = nullptr;
    /// Held while the World is torn down.
    std::mutex* mWorldLock = nullptr;
    uint32_t mNumSharedControls = 0;
    float* mSharedControls = nullptr; ///< Written by `SharedOut`; this engine makes its World without any.

    /// Where in the coming block the command that is being performed falls.
    int32_t mSampleOffset = 0;
    float mSubsampleOffset = 0;

    /// Whether asynchronous commands are handed between threads stage by stage. Never in this engine: it has one
    /// thread, and a command runs all its stages at once.
    bool mRealTime = false;
    bool mRunning = false; ///< From `World_Start` until `World_Cleanup`.

    int32_t mVerbosity = 0;
    int32_t mDumpOSC = 0;
    uint32_t mErrorNotification = 1;
    int32_t mBundleErrorNotification = 0;

    /// Synths run one after another, so all their audio wires share `mMaxWireBufs` blocks of the World's length. Up to
    /// `kMaxLanes` synths of one definition may run side by side, each in a lane with a set of its own: this is lane
    /// 0's, and the engine keeps the others. A synth that runs alone uses whichever it was last in.
    uint32_t mMaxWireBufs = 0;
    float* mWireBufSpace = nullptr;
    /// What a unit reads for an input it lacks: value 0, rate 0, no source, and as many zeros as the wire space holds.
    Wire* mZeroWire = nullptr;
    float* mScratchBuffer = nullptr; ///< Where a unit writes an output it lacks; as long as the wire space.
    /// Where `Unit::in` spreads input i that is not audio rate: at i blocks of the unit's length from the start. The
    /// definition reader makes it long enough for every audio-rate unit it lets in; see `World_ReserveSpreading`.
    float* mSpreadSpace = nullptr;
    size_t mSpreadSpaceLength = 0;
    /// `kSpareSlots` blocks of the longest length a synth can have (`World_LongestBlock`), used in turn.
    float* mSpareSpace = nullptr;
    uint32_t mNextSpareSlot = 0;

    /// Bounds on the pull in progress; see `Unit_PullInput`.
    uint32_t mPullDepth = 0;
    uint32_t mPullCount = 0;
    uint32_t mPullsInBlock = 0;
    uint32_t mPullBlock = 0; ///< The `mBlockCounter` that `mPullsInBlock` counts for.

    // What the host hands units, read through the accessors below.
    uint64_t mHostTime = 0;            ///< Of the latest block, as a time tag: 32.32 seconds since 1900.
    const void* mTempoState = nullptr; ///< The host's `TimelineRecord`, or null.
    /// The piano's samples, in the host's memory; empty while there are none.
    std::span<const int16_t> mPianoWavetable;
    uint32_t mScopeMisses = 0; ///< Blocks in which a scope unit found no scope buffer.
};

/// The time of the latest block, in seconds since 1900.
inline double World_HostTime(const World& world) {
    return static_cast<uint32_t>(world.mHostTime >> 32) + static_cast<uint32_t>(world.mHostTime) * 0x1p-32;
}
/// The host's `TimelineRecord`, or null.
inline const void* World_TempoState(const World& world) { return world.mTempoState; }
/// The samples that the piano needs.
inline constexpr size_t kPianoTableLength = 586348;
/// The piano's samples; empty while there are none.
inline std::span<const int16_t> World_PianoWavetable(const World& world) { return world.mPianoWavetable; }
/// Counts a block in which a scope unit found no scope buffer.
inline void World_CountScopeMiss(World& world) { ++world.mScopeMisses; }

} // namespace zelkor::engine
