// A synth definition in memory: checked, with its wire buffers assigned, and never changed while synths use it.
#pragma once

#include "engine/hash_table.h"
#include "engine/node.h"
#include "engine/unit.h"

#include <cstdint>
#include <span>
#include <string_view>

namespace zelkor::engine {

struct UnitSpecOutput {
    CalcRate mCalcRate = CalcRate::scalar;
    int32_t mBufferIndex = -1; ///< Which wire buffer an audio output writes.
    /// Counted up and down again while the buffers are assigned, and then once more to find what can be folded.
    uint32_t mReadersLeft = 0;
};

struct UnitSpec {
    const UnitDef* mUnitDef = nullptr;
    CalcRate mCalcRate = CalcRate::scalar;
    int16_t mSpecialIndex = 0;
    std::span<InputSpec> mInputs;
    std::span<CalcRate> mInputRates; ///< The rate of the unit that each input reads; scalar for a constant.
    std::span<UnitSpecOutput> mOutputs;
    uint32_t mFirstWire = 0; ///< A synth's wire of its first output.
    bool mFolded = false;    ///< A product that its reader computes: it is constructed, and runs only while traced.
    /// A reader that a product is folded into: its synths' units have factor pointers after their input pointers (see
    /// `Folding::firstFactorInput`). Other units of a kind that takes factors have none.
    bool mTakesFactors = false;
    /// A copier of controls whose readers read the controls where they lie, and which then does not run, while none of
    /// them is mapped.
    bool mInPlace = false;
};

/// False for an output of an audio-rate unit beyond those that its kind computes: such an output is the zero wire.
inline bool Unit_WritesOutput(const UnitSpec& unit, size_t output) {
    return unit.mCalcRate != CalcRate::audio || output < unit.mUnitDef->mWrites.outputs;
}

/// Who reads a wire of a definition's synths. Where one input alone reads it, the first of its unit's, a kernel for
/// lanes may hand the wire's samples to its reader's without writing them (`LaneKernel`).
enum class WireReaders : uint8_t { none, firstInputAlone, others };

struct ControlName {
    char mName[32] = {};
    uint32_t mHash = 0;
    int32_t mIndex = 0;
    int32_t mNumChannels = 0; ///< How many controls in a row the name covers.
};

/// A control that a unit's done action comes from: the control, and the wire of the unit that passes it on.
struct DoneActionSource {
    uint32_t mControl = 0;
    uint32_t mWire = 0;
};

struct DefinitionBlock;

struct GraphDef : NodeDef {
    GraphDef* mNext = nullptr;
    /// The definition whose memory this record lies in: itself, unless it is a variant.
    GraphDef* mOwner = nullptr;
    DefinitionBlock* mMemory = nullptr; ///< The blocks that hold the owner and all that it points to.
    /// Counted on the owner: one for the definition table and one for each synth.
    int32_t mRefCount = 0;
    uint32_t mGeneration = 0; ///< The stamp of the asset it came in, or 0. Always 0 for a variant.

    std::span<float> mConstants;
    std::span<Wire> mConstantWires;         ///< The first wires of each of its synths, which they copy.
    std::span<float> mInitialControlValues; ///< One for each control.
    std::span<ControlName> mControlNames;
    HashTable<const ControlName> mControlNameTable;
    std::span<UnitSpec> mUnitSpecs;
    std::span<GraphDef> mVariants;
    uint32_t mNumWireBufs = 0;
    uint32_t mNumWires = 0;    ///< Each synth's: one for each constant, then for each unit's output.
    uint32_t mNumUnitEnds = 0; ///< The inputs and outputs of all its units.
    uint32_t mNumFolded = 0;   ///< Its units with `mFolded` or `mInPlace`.

    int32_t mBlockSize = 0; ///< 0: the World's. Negative: read from the control `mBlockSizeControl`.
    uint32_t mBlockSizeControl = 0;
    float mResampleFactor = 1; ///< 0 or 1: none. Negative: read from the control `mResampleControl`.
    uint32_t mResampleControl = 0;
    bool mResampled = false; ///< It asks for a block size or a factor of its own.

    int32_t mNumLocalBufs = 0;
    int32_t mNumLocalAudioBuses = 0;
    int32_t mNumLocalControlBuses = 0;

    /// Where its done actions come from, when its synths may run side by side (`mSideBySide`): each is checked
    /// before a synth joins others.
    std::span<DoneActionSource> mDoneActionSources;
    bool mSpeaksAlone = false; ///< At most one of its units may log or carry out a done action.
    /// More than one of its units draws from the generator, so none of those runs in lanes.
    bool mDrawersInTurn = false;
    /// A kind whose kernels only join lies between two units that draw, so no kernel that only joins runs in lanes.
    bool mJoinersInTurn = false;
    /// Who reads each wire; empty unless `mSideBySide`.
    std::span<WireReaders> mWireReaders;

    bool isVariant() const { return mOwner != this; }
};

/// Null when the definition has no such name. Of two equal names the first is found.
const ControlName* GraphDef_FindControl(const GraphDef& def, std::string_view name);

inline void GraphDef_Retain(GraphDef& def) { ++def.mOwner->mRefCount; }
/// Drops a reference; the last one announces "/d_removed" and frees the owner.
void GraphDef_Release(World& world, GraphDef& def);

} // namespace zelkor::engine
