// A synth: a node that runs the units of a definition. The record, its controls and all its units are one block of the
// real-time pool. What the engine does with it is in "engine/graph_functions.h".
#pragma once

#include "engine/node.h"
#include "engine/unit.h"

#include <cstdint>
#include <span>

namespace zelkor::engine {

struct GraphDef;
struct QueuedUnitCommand;

enum class ControlMap : uint8_t { none = 0, controlBus = 1, audioBus = 2 };

struct Control {
    const float* mSource; ///< Where units read it: `mValue`, a control bus, or the block of an audio bus.
    float mValue;
    uint32_t mBus; ///< Its number, while the control is mapped.
    ControlMap mMap;
};

/// Buses that only the synth's own `LocalIn` and `LocalOut` reach.
struct LocalBuses {
    static constexpr uint64_t kNeverWritten = UINT64_MAX;

    float* mSamples = nullptr;   ///< One block of the synth's, or one value, for each bus.
    uint64_t* mStamps = nullptr; ///< The pass in which each was last written.
    uint32_t mCount = 0;
};

struct Graph : Node {
    std::span<Unit*> mCalcUnits; ///< The control- and audio-rate units, in order.
    uint32_t mNumSubBlocks = 1;  ///< Passes over the units in each World block.
    uint32_t mSubBlock = 0;      ///< The pass that is running.
    std::span<Control> mControls;
    RGen* mRGen = nullptr;

    uint32_t mUpsampleShift = 0; ///< It runs at 2 to this power times the World's sample rate.
    /// Bit 0: its block length is not the World's. Bit 1: it runs faster than the World. Units that meet the World's
    /// block pick other calc functions when either is set.
    uint32_t mResampleFlags = 0;
    bool mStarted = false; ///< Its units have been constructed.
    uint8_t mLane = 0;     ///< Which of the World's sets of wire buffers its audio wires lie in.
    int32_t mRefCount = 1;
    std::span<Unit*> mUnits;
    std::span<Wire> mWire; ///< The constants' wires, then each unit's outputs' in order.
    const Rate* mAudioRate = nullptr;
    const Rate* mControlRate = nullptr;

    /// Where in its first block the command that made it fell.
    int32_t mSampleOffset = 0;
    float mSubsampleOffset = 0;

    std::span<SndBuf> mLocalBufs;
    LocalBuses mLocalAudioBuses;
    LocalBuses mLocalControlBuses;

    /// The `/u_cmd`s that came before its units were constructed, in order.
    QueuedUnitCommand* mQueuedUnitCommands = nullptr;

    GraphDef& def() const; ///< See "engine/graph_functions.h".
    bool isResampled() const { return mResampleFlags != 0; }
};

} // namespace zelkor::engine
