/*
 * Assigns wire buffers by walking the units in their stored order with a stack of freed buffer
 * numbers. A first pass counts the readers of each audio output. The second gives each unit's
 * audio outputs a buffer, from the stack if it holds one and otherwise a new one, and puts a
 * buffer back once its last reader has been passed.
 */
#include "engine/wire_coloring.h"

namespace zelkor::engine {
namespace {

class Coloring {
public:
    Coloring(GraphDef& def, std::span<int32_t> scratch) : mDef(def), mFreeStack(scratch) {}

    // Must have run for all units before the first release, or a buffer would be freed while later
    // readers still need it. A unit that reads one output twice counts twice.
    void countReaders(const UnitSpec& unit) {
        for (const InputSpec& input : unit.mInputs)
            if (UnitSpecOutput* source = audioSourceOf(input))
                ++source->mReadersLeft;
    }

    /// A demand-rate unit reads whenever it is pulled, which may be much later, so it releases nothing.
    void releaseInputs(const UnitSpec& unit) {
        if (unit.mCalcRate == CalcRate::demand)
            return;
        // Going backwards leaves the first input's buffer on top of the stack: inputs in buffers 3
        // and 5 push 5, then 3, and the first output pops 3.
        for (const InputSpec& input : unit.mInputs | std::views::reverse)
            if (UnitSpecOutput* source = audioSourceOf(input); source && --source->mReadersLeft == 0)
                mFreeStack[mFreeCount++] = source->mBufferIndex;
    }

    const char* assignOutputs(const UnitSpec& unit) {
        for (UnitSpecOutput& output : unit.mOutputs) {
            if (!Unit_WritesOutput(unit, &output - unit.mOutputs.data())) {
                // It reads as the zero wire.
            } else if (output.mCalcRate != CalcRate::audio) {
                // The unit would write a whole block with no buffer to hold it.
                if (unit.mCalcRate == CalcRate::audio)
                    return "buffer coloring error.";
            } else if (mFreeCount != 0) {
                output.mBufferIndex = mFreeStack[--mFreeCount];
            } else if (mDef.mNumWireBufs < mFreeStack.size()) {
                output.mBufferIndex = static_cast<int32_t>(mDef.mNumWireBufs++);
            } else {
                return "exceeded number of interconnect buffers.";
            }
        }
        return nullptr;
    }

private:
    /// Null unless the input reads an output that has a wire buffer.
    UnitSpecOutput* audioSourceOf(const InputSpec& input) const {
        if (input.mFromUnit < 0)
            return nullptr;
        const UnitSpec& unit = mDef.mUnitSpecs[input.mFromUnit];
        UnitSpecOutput& source = unit.mOutputs[input.mFromOutput];
        return source.mCalcRate == CalcRate::audio && Unit_WritesOutput(unit, input.mFromOutput) ? &source : nullptr;
    }

    GraphDef& mDef;
    std::span<int32_t> mFreeStack;
    size_t mFreeCount = 0;
};

} // namespace

const char* GraphDef_ColorWires(GraphDef& def, std::span<int32_t> scratch) {
    Coloring coloring(def, scratch);
    for (const UnitSpec& unit : def.mUnitSpecs)
        coloring.countReaders(unit);

    for (const UnitSpec& unit : def.mUnitSpecs) {
        // Releasing first lets a unit write over its own inputs. Otherwise its outputs are placed
        // while the inputs still hold their buffers.
        const bool mayShare = unit.mUnitDef->mBuffers == Buffers::shared;
        if (mayShare)
            coloring.releaseInputs(unit);
        if (const char* fault = coloring.assignOutputs(unit))
            return fault;
        if (!mayShare)
            coloring.releaseInputs(unit);
    }
    return nullptr;
}

} // namespace zelkor::engine
