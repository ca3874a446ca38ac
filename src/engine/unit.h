// The head of every unit, and the guarded ways to its inputs and outputs. A definition comes from a client and may give
// a unit any number of inputs and outputs at any rates: whatever goes through these accessors is safe with all of them.
#pragma once

#include "engine/world.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <span>

namespace zelkor::engine {

struct Graph;
struct Unit;
struct UnitCmdTable;

/// Computes `n` samples. For a demand-rate unit, 0 resets it and any other `n` asks for its next value.
using UnitCalcFunc = void (*)(Unit& unit, int n);
using UnitFunc = void (*)(Unit& unit);

/// Whether a unit's outputs may take over the wire buffers of its inputs.
enum class Buffers : uint8_t { shared, separate };

/// How many of its outputs a unit computes; a definition may give it more. Those beyond are never written, so an
/// audio-rate unit's extra outputs are wired to the zero wire and take no wire buffer: they read as silence.
struct Writes {
    uint32_t outputs = UINT32_MAX;
};
inline constexpr Writes kEveryOutput{};

/// What the building of a synth may fold together. A product of a signal and a constant whose only reader takes
/// factors is not run: its reader multiplies the signal by the constant as it reads it, which gives the same bits. A
/// unit that copies controls is not run while none of them is mapped: its readers read the controls where they lie.
struct Folding {
    /// With this special index, an audio-rate instance of two inputs, one at audio rate and the other a constant, fills
    /// its one output with their product at every sample and does nothing else. -1: none.
    int16_t productOperator = -1;
    /// An audio-rate instance may take a factor for each input from this one on. Where a definition folds a product
    /// into it, its units have, after their input pointers, one pointer for each input to the constant it multiplies
    /// that input's samples by, and then one for each input to the block of samples it multiplies them by sample by
    /// sample, null where there is none; the kit reads them with `inputFactor` and `inputSignalFactor`. Units that
    /// nothing is folded into have no such pointers (`Unit::hasFactors`). UINT32_MAX: it takes none.
    uint32_t firstFactorInput = UINT32_MAX;
    /// How many inputs from `firstFactorInput` on may take factors; the rest take none.
    uint32_t factorInputs = UINT32_MAX;
    /// What a control-rate instance does with the synth's controls from its special index on, one for each output.
    enum class Controls : uint8_t {
        untouched,
        copies, ///< It copies each into its output in every block and does nothing else.
        clears, ///< It may set them to 0.
    } controls = Controls::untouched;
    /// An audio-rate instance never writes a NaN. A product of two signals, one of them from such a unit, then gives
    /// the same bits in either order of its operands, which lets its reader compute it.
    bool neverNaN = false;
    /// As `neverNaN`, for an audio-rate instance whose inputs before this one are all finite constants; 0 for none.
    uint32_t neverNaNFromFiniteInputs = 0;

    bool takesFactors() const { return firstFactorInput != UINT32_MAX; }
};
inline constexpr Folding kNoFolding{};

/// Computes the same unit of `count` synths of one definition at once, from 2 to `kMaxLanes`, each lane with the bits
/// of the calc function that it stands for; see `LaneKernel`. Every unit computes `n` samples.
using UnitLanesFunc = void (*)(Unit* const* units, int count, int n);

/// The most synths that run side by side.
inline constexpr int kMaxLanes = 8;

/// The longest block that kernels for lanes hand from one to the next.
inline constexpr int kLongestHandedBlock = 256;

/// As `UnitLanesFunc`, where a kernel hands its first output to the next step's kernel, or takes its first input from
/// the step before, as a block of lanes: sample i of lane j at `[i * kMaxLanes + j]`, the lanes from `count` on
/// holding anything, which the taker ignores. Null `taken`: the first input is read from its wire; null `handed`: the
/// first output is written to its wire. A kernel that hands its output need not write the wire, and one that takes
/// its input may write over the wire, which nothing else reads.
using UnitLanesHandFunc = void (*)(Unit* const* units, int count, int n, const float* taken, float* handed);

/// A kernel for lanes, and the calc function whose work it does in each lane. It stands in for a step only where every
/// lane's unit has that calc function.
struct LaneKernel {
    UnitCalcFunc single;
    UnitLanesFunc lanes;
    /// Where the kernel may take its first input from the kernel before it (`takes`) or hand its first output to
    /// the next (`hands`), the kernel that does so; see `UnitLanesHandFunc`. Null for neither.
    UnitLanesHandFunc handing = nullptr;
    bool takes = false;
    bool hands = false;
    /// The kernel saves too little to be worth running synths side by side for: a run uses it where other kernels
    /// have made the definition's synths run side by side, but a kind whose kernels all join never makes them so.
    bool joins = false;
};

/// What a unit's calc functions reach beyond their own synth. Synths of one definition whose units all know their
/// reach may run side by side: each unit for all of them before the next unit, rather than synth after synth.
enum class Reach : uint8_t {
    unknown,  ///< Anything; its synths run one after another.
    own,      ///< Only its record, its synth's wires, controls and locals, and tables that nothing writes.
    busWrite, ///< As `own`, and it writes buses; it reads none.
    draws,    ///< As `own`, and it draws from its synth's random generator.
    logs,     ///< As `own`, and it may write a line to the log.
};

/// How a kind of unit may run side by side; see "engine/side_by_side.h".
struct SideBySide {
    Reach reach = Reach::unknown;
    Reach (*reachOf)(int16_t specialIndex) = nullptr; ///< In place of `reach`, where the special index decides.
    int8_t doneActionInput = -1;                      ///< The input that names the done action it may carry out, or -1.
    std::span<const LaneKernel> kernels = {};
};

/// One kind of unit.
struct UnitDef {
    char mName[32] = {};
    uint32_t mHash = 0;
    size_t mAllocSize = 0; ///< The bytes of its record, which begins with a `Unit`.
    UnitFunc mCtor = nullptr;
    UnitFunc mDtor = nullptr; ///< May be null.
    Buffers mBuffers = Buffers::shared;
    Writes mWrites = kEveryOutput;
    Folding mFolding;
    UnitCmdTable* mCommands = nullptr; ///< Null until its first command is defined.
    SideBySide mSideBySide;
};

/// Where an input of a definition's unit comes from. All the synths of the definition share it.
struct InputSpec {
    int32_t mFromUnit = -1;  ///< Negative for a constant.
    int32_t mFromOutput = 0; ///< The output of that unit, or the constant's index.
    uint32_t mWire = 0;      ///< Which of a synth's wires that is.
    /// The constant that the unit multiplies this input by, in place of the folded product that the input reads; -1
    /// for none.
    int32_t mFactor = -1;
    /// The wire whose samples the unit multiplies this input's samples by, one by one, in place of the folded product
    /// of two signals that the input reads; -1 for none.
    int32_t mFactorWire = -1;
};

/// A connection's value and samples, and where they come from: one of a synth's constants or of its units' outputs, or
/// the World's zero wire.
struct Wire {
    float mScalarValue; ///< A constant's value.
    int32_t mCalcRate;  ///< The source's rate; 0 for a constant.
    Unit* mFromUnit;    ///< Null for a constant.
    /// Its samples. A constant's are its definition's copy of the value, which all its synths read, and those of an
    /// output of a unit that is not audio rate one float beside that unit: the wires themselves lie apart, where the
    /// calc functions do not go.
    float* mBuffer;
};

/// An input of any rate, indexed by sample: one that is not audio rate holds its value.
class Signal {
public:
    Signal(const float* samples, bool perSample) : mSamples(samples), mIndexMask(perSample ? ~size_t{0} : 0) {}
    float operator[](size_t i) const { return mSamples[i & mIndexMask]; }

private:
    const float* mSamples;
    size_t mIndexMask;
};

struct Unit {
    UnitCalcFunc mCalcFunc;
    const float** mInBuf; ///< A block for an audio-rate input, one float for any other.
    float** mOutBuf;      ///< Blocks when the unit is audio rate, else one float each.
    /// The rate of each input's wire. They are the same in every synth of a definition, which holds them, so that a
    /// kernel asking an input's rate reads no wire.
    const CalcRate* mInRates;
    World* mWorld;
    Graph* mParent;
    const Rate* mRate; ///< The synth's audio timing for an audio-rate unit, its control timing for any other.
    const UnitDef* mUnitDef;
    uint32_t mNumInputs;
    uint32_t mNumOutputs;
    int32_t mBlockLength;  ///< Samples in each call; 1 unless the unit is audio rate.
    int16_t mSpecialIndex; ///< Picks an operator, a first control or the like.
    CalcRate mCalcRate;
    bool mDone;
    Wire* const* mInput; ///< The wire of each input, and after them of each output.

    bool isAudio() const { return mCalcRate == CalcRate::audio; }
    /// Whether the unit has factor pointers: those of a unit that something is folded into (see `Folding`). They lie
    /// between its input and its output pointers, which otherwise follow the inputs' at once; the record itself has no
    /// byte to spare for saying so.
    bool hasFactors() const {
        return static_cast<const void*>(mOutBuf) != static_cast<const void*>(mInBuf + mNumInputs);
    }
    Wire* outputWire(uint32_t j) const { return mInput[mNumInputs + j]; }

    CalcRate inRate(uint32_t i) const { return i < mNumInputs ? mInRates[i] : CalcRate::scalar; }
    bool isAudioIn(uint32_t i) const { return inRate(i) == CalcRate::audio; }
    bool isScalarIn(uint32_t i) const { return inRate(i) == CalcRate::scalar; }
    bool isDemandIn(uint32_t i) const { return inRate(i) == CalcRate::demand; }

    /// The first sample of input `i`, which is its current value whatever its rate.
    float in0(uint32_t i) const { return *inBuffer(i); }

    /// Input `i` as a whole block, for this call. An input that is not audio rate is first spread into a block of
    /// its own, so a kernel may hold the blocks of all its inputs at once; a unit that reads a list of inputs side by
    /// side takes `signal`, which does not copy.
    const float* in(uint32_t i) const {
        if (i >= mNumInputs || mInRates[i] == CalcRate::audio || mBlockLength == 1) [[likely]]
            return inBuffer(i);
        return spread(i);
    }

    Signal signal(uint32_t i) const { return {inBuffer(i), isAudioIn(i)}; }

    /// Output `i`. It may be the very array of an audio input: read sample j of every input before writing sample j.
    float* out(uint32_t i = 0) const { return i < mNumOutputs ? mOutBuf[i] : mWorld->mScratchBuffer; }
    float& out0(uint32_t i = 0) const { return *out(i); }

    /// The next of the `kSpareSlots` blocks, for a kernel's own use during this call.
    float* spareBlock() const { return mWorld->mSpareSpace + mWorld->mNextSpareSlot++ % kSpareSlots * mBlockLength; }

private:
    const float* inBuffer(uint32_t i) const { return i < mNumInputs ? mInBuf[i] : mWorld->mZeroWire->mBuffer; }
    // Inline: a call would make every kernel that reads an input align its stack for wide vectors. The definition
    // reader has made the spread space long enough for input `i` of any audio-rate unit that it let in.
    const float* spread(uint32_t i) const {
        float* block = mWorld->mSpreadSpace + size_t{i} * mBlockLength;
        std::fill_n(block, mBlockLength, *mInBuf[i]);
        return block;
    }
};

} // namespace zelkor::engine
