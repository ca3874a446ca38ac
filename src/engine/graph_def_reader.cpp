// From the bytes that docs/definition-format.md describes to `GraphDef` records.
#include "engine/definition_input.h"
#include "engine/graph.h"
#include "engine/graph_functions.h"
#include "engine/host_bridge.h"
#include "engine/side_by_side.h"
#include "engine/unit_interface.h"
#include "engine/wire_coloring.h"
#include "engine/world_functions.h"

#include <cmath>

namespace zelkor::engine {

/// A definition's many small arrays are cut from a few blocks of the host's memory.
struct DefinitionBlock {
    DefinitionBlock* previous;
};

namespace {

constexpr std::string_view kMagic = "KVgf";
constexpr int32_t kNewestVersion = 3;
constexpr uint32_t kMostLocals = 65536;
constexpr size_t kSmallestBlock = 2048;

void freeBlocks(World& world, DefinitionBlock* block) {
    while (block)
        World_HostFree(world, std::exchange(block, block->previous));
}

/// Reads one definition.
class GraphDefReader {
public:
    GraphDefReader(World& world, DefinitionInput& input) : mWorld(world), mInput(input) {}

    /// Null after a fault.
    GraphDef* read() {
        using Self = GraphDefReader;
        for (const auto step :
             {&Self::readName, &Self::readValues, &Self::readControlNames, &Self::readUnits, &Self::connectInputs,
              &Self::colorWires, &Self::foldProducts, &Self::readControlsInPlace, &Self::skipVariants,
              &Self::readSettings, &Self::reserveSpreading, &Self::measureSynth, &Self::judgeSideBySide,
              &Self::makeVariants}) {
            (this->*step)();
            if (mInput.failed()) {
                freeBlocks(mWorld, mBlocks);
                return nullptr;
            }
        }
        mDef->mMemory = mBlocks;
        mDef->mRefCount = 1;
        return mDef;
    }

private:
    /// Empty after a fault.
    template <class T>
    std::span<T> make(size_t count) {
        static_assert(alignof(T) <= sizeof(DefinitionBlock) && std::is_trivially_destructible_v<T>);
        const size_t size = alignUp(count * sizeof(T), sizeof(DefinitionBlock));
        if (size > mRoom.size() && !mInput.failed())
            addBlock(size);
        if (mInput.failed())
            return {};
        T* const items = reinterpret_cast<T*>(mRoom.data());
        mRoom = mRoom.subspan(size);
        std::uninitialized_value_construct_n(items, count);
        return {items, count};
    }

    void addBlock(size_t needed) {
        const size_t size = std::max({needed, kSmallestBlock, mBlockBytes / 4});
        void* const block = World_HostAlloc(mWorld, sizeof(DefinitionBlock) + size);
        if (!block)
            return mInput.fail("bad allocation");
        mBlocks = new (block) DefinitionBlock{mBlocks};
        mRoom = {reinterpret_cast<uint8_t*>(mBlocks + 1), size};
        mBlockBytes += size;
    }

    std::span<float> readFloats(DefinitionInput& input, size_t count) {
        const std::span<float> values = make<float>(count);
        for (float& value : values)
            value = input.read<float>();
        return values;
    }

    void readName() {
        const std::string_view name = mInput.readDefinitionName();
        for (GraphDef& def : make<GraphDef>(1)) {
            mDef = def.mOwner = &def;
            setName(def, name);
        }
    }

    void readValues() {
        mDef->mConstants = readFloats(mInput, mInput.readCount(sizeof(float), "constants"));
        mDef->mConstantWires = make<Wire>(mDef->mConstants.size());
        for (size_t k = 0; k < mDef->mConstantWires.size(); ++k)
            mDef->mConstantWires[k] = {mDef->mConstants[k], 0, nullptr, &mDef->mConstants[k]};
        mDef->mInitialControlValues = readFloats(mInput, mInput.readCount(sizeof(float), "controls"));
    }

    void readControlNames() {
        using Table = decltype(GraphDef::mControlNameTable);
        const size_t controlCount = mDef->mInitialControlValues.size();
        const auto names = make<ControlName>(mInput.readCount(1 + mInput.indexSize(), "control names"));
        for (ControlName& name : names) {
            setName(name, mInput.readShortName());
            name.mIndex = mInput.readIndex();
            if (static_cast<uint32_t>(name.mIndex) >= controlCount)
                mInput.fail("SynthDef '%s': control name '%s' is at control %d, but the def has %zu controls.",
                            mDef->mName, name.mName, name.mIndex, controlCount);
        }

        const auto slots = make<const ControlName*>(Table::slotsFor(names.size()));
        const auto starts = make<int32_t>(names.size());
        if (mInput.failed())
            return;
        mDef->mControlNames = names;
        mDef->mControlNameTable = Table(slots, names.size());
        std::ranges::transform(names, starts.begin(), &ControlName::mIndex);
        std::ranges::sort(starts);
        for (ControlName& name : names) {
            // A name reaches up to the next control that has one.
            const auto next = std::ranges::upper_bound(starts, name.mIndex);
            name.mNumChannels = (next != starts.end() ? *next : static_cast<int32_t>(controlCount)) - name.mIndex;
            mDef->mControlNameTable.add(name);
        }
    }

    void readUnits() {
        mDef->mUnitSpecs = make<UnitSpec>(mInput.readCount(4 + 2 * mInput.indexSize(), "units"));
        for (UnitSpec& unit : mDef->mUnitSpecs)
            readUnit(unit);
        mDef->mNumWires = static_cast<uint32_t>(mDef->mConstants.size() + mOutputCount);
    }

    void readUnit(UnitSpec& unit) {
        const std::string_view name = mInput.readShortName();
        if (mInput.failed())
            return;
        unit.mUnitDef = World_GetUnitDef(mWorld, name);
        if (!unit.mUnitDef) {
            const int length = static_cast<int>(name.size());
            World_Print(mWorld, "ERROR: UGen '%.*s' not installed", length, name.data());
            return mInput.fail("UGen '%.*s' not installed.", length, name.data());
        }
        unit.mCalcRate = mInput.read<CalcRate>();
        const int32_t inputCount = mInput.readIndex();
        const int32_t outputCount = mInput.readIndex();
        unit.mSpecialIndex = mInput.read<int16_t>();

        unit.mInputs = make<InputSpec>(GraphDef_CheckCount(mInput, inputCount, 2 * mInput.indexSize(), "unit inputs"));
        for (InputSpec& input : unit.mInputs) {
            input.mFromUnit = mInput.readIndex();
            input.mFromOutput = mInput.readIndex();
        }
        unit.mInputRates = make<CalcRate>(unit.mInputs.size());
        unit.mOutputs = make<UnitSpecOutput>(GraphDef_CheckCount(mInput, outputCount, 1, "unit outputs"));
        for (UnitSpecOutput& output : unit.mOutputs)
            output.mCalcRate = mInput.read<CalcRate>();
        unit.mFirstWire = static_cast<uint32_t>(mDef->mConstants.size() + mOutputCount);
        mOutputCount += unit.mOutputs.size();
        mDef->mNumUnitEnds += static_cast<uint32_t>(unit.mInputs.size() + unit.mOutputs.size());
    }

    void connectInputs() {
        for (uint32_t unit = 0; unit < mDef->mUnitSpecs.size(); ++unit)
            for (uint32_t input = 0; input < mDef->mUnitSpecs[unit].mInputs.size(); ++input)
                connectInput(unit, input);
    }

    void connectInput(uint32_t unit, uint32_t input) {
        UnitSpec& consumer = mDef->mUnitSpecs[unit];
        InputSpec& wire = consumer.mInputs[input];
        const auto source = static_cast<uint32_t>(wire.mFromUnit), index = static_cast<uint32_t>(wire.mFromOutput);
        if (wire.mFromUnit < 0) {
            if (index >= mDef->mConstants.size())
                mInput.fail("SynthDef '%s': unit %u input %u reads constant %d, which does not exist.", mDef->mName,
                            unit, input, wire.mFromOutput);
            wire.mWire = index;
        } else if (source >= unit || index >= mDef->mUnitSpecs[source].mOutputs.size()) {
            mInput.fail("SynthDef '%s': unit %u input %u reads output %d of unit %d, which is not an earlier unit's "
                        "output.",
                        mDef->mName, unit, input, wire.mFromOutput, wire.mFromUnit);
        } else {
            consumer.mInputRates[input] = mDef->mUnitSpecs[source].mCalcRate;
            wire.mWire = mDef->mUnitSpecs[source].mFirstWire + index;
        }
    }

    void colorWires() {
        const auto scratch = make<int32_t>(std::min<size_t>(mOutputCount, mWorld.mMaxWireBufs));
        if (const char* fault = GraphDef_ColorWires(*mDef, scratch))
            mInput.fail("%s", fault);
    }

    /// Marks each product of a signal and a constant that its one reader can compute as it reads the signal. The
    /// product's output must be the very buffer of the signal: then, with the buffers as they are, nothing writes
    /// that buffer between the product and its reader, and the reader finds the signal there. A NaN constant is left
    /// to the product, so that where two NaNs meet the product chooses which comes out.
    void foldProducts() {
        const std::span<UnitSpec> units = mDef->mUnitSpecs;
        for (UnitSpec& unit : units)
            for (UnitSpecOutput& output : unit.mOutputs)
                output.mReadersLeft = 0;
        for (const UnitSpec& unit : units)
            for (const InputSpec& input : unit.mInputs)
                if (input.mFromUnit >= 0)
                    ++units[input.mFromUnit].mOutputs[input.mFromOutput].mReadersLeft;

        for (UnitSpec& reader : units) {
            const uint32_t first = reader.mUnitDef->mFolding.firstFactorInput;
            if (reader.mCalcRate != CalcRate::audio || !reader.mUnitDef->mFolding.takesFactors())
                continue;
            const auto inputs = static_cast<uint32_t>(reader.mInputs.size());
            const uint32_t last =
                first >= inputs ? first : first + std::min(reader.mUnitDef->mFolding.factorInputs, inputs - first);
            for (uint32_t i = first; i < last; ++i) {
                InputSpec& input = reader.mInputs[i];
                if (input.mFromUnit < 0 || !foldableProduct(units[input.mFromUnit], input))
                    continue;
                UnitSpec& product = units[input.mFromUnit];
                if (const int32_t constant = foldableConstant(product); constant >= 0)
                    input.mFactor = constant;
                else if (const int32_t wire = foldableSignal(input, static_cast<size_t>(&reader - units.data()));
                         wire >= 0)
                    input.mFactorWire = wire;
                else
                    continue;
                product.mFolded = true;
                reader.mTakesFactors = true;
                ++mDef->mNumFolded;
            }
        }
    }

    /// Whether `product` is a product at audio rate of two inputs, of which `input` is the only reader.
    static bool foldableProduct(const UnitSpec& product, const InputSpec& input) {
        const int16_t productOperator = product.mUnitDef->mFolding.productOperator;
        return productOperator >= 0 && product.mSpecialIndex == productOperator &&
               product.mCalcRate == CalcRate::audio && product.mInputs.size() == 2 && product.mOutputs.size() == 1 &&
               input.mFromOutput == 0 && product.mOutputs[0].mReadersLeft == 1 && product.mOutputs[0].mBufferIndex >= 0;
    }

    /// The constant of a product of a signal and a constant that can be folded into its reader, or -1.
    int32_t foldableConstant(const UnitSpec& product) const {
        const bool signalFirst = product.mInputRates[0] == CalcRate::audio;
        const InputSpec& signal = product.mInputs[signalFirst ? 0 : 1];
        const InputSpec& constant = product.mInputs[signalFirst ? 1 : 0];
        if (signal.mFromUnit < 0 || product.mInputRates[signalFirst ? 0 : 1] != CalcRate::audio ||
            constant.mFromUnit >= 0 || std::isnan(mDef->mConstants[constant.mFromOutput]))
            return -1;
        const UnitSpecOutput& source = mDef->mUnitSpecs[signal.mFromUnit].mOutputs[signal.mFromOutput];
        return source.mBufferIndex == product.mOutputs[0].mBufferIndex ? constant.mFromOutput : -1;
    }

    /// The wire of the second of two signals whose product `input` reads and can fold into its reader, which is the
    /// unit at `readerIndex`, or -1. As with a constant, the product's output must be the very buffer of its first
    /// signal, which its reader finds there. One of the two must come from a unit that never writes a NaN: where two
    /// NaNs meet, which comes out would depend on the order in which the compiled code takes the operands. Nothing
    /// from the product on to its reader may write the second signal's buffer.
    int32_t foldableSignal(const InputSpec& input, size_t readerIndex) const {
        const std::span<const UnitSpec> units = mDef->mUnitSpecs;
        const UnitSpec& product = units[input.mFromUnit];
        const InputSpec& first = product.mInputs[0];
        const InputSpec& second = product.mInputs[1];
        if (first.mFromUnit < 0 || second.mFromUnit < 0 || product.mInputRates[0] != CalcRate::audio ||
            product.mInputRates[1] != CalcRate::audio ||
            !(neverNaN(units[first.mFromUnit]) || neverNaN(units[second.mFromUnit])))
            return -1;
        const int32_t buffer = units[second.mFromUnit].mOutputs[second.mFromOutput].mBufferIndex;
        if (units[first.mFromUnit].mOutputs[first.mFromOutput].mBufferIndex != product.mOutputs[0].mBufferIndex ||
            buffer < 0)
            return -1;
        for (size_t between = static_cast<size_t>(input.mFromUnit) + 1; between < readerIndex; ++between)
            for (const UnitSpecOutput& output : units[between].mOutputs)
                if (output.mBufferIndex == buffer)
                    return -1;
        return static_cast<int32_t>(second.mWire);
    }

    /// Whether an audio-rate unit never writes a NaN: its kind never does, or not with the finite constants it is
    /// given.
    bool neverNaN(const UnitSpec& unit) const {
        const Folding& folding = unit.mUnitDef->mFolding;
        if (folding.neverNaN)
            return true;
        if (folding.neverNaNFromFiniteInputs == 0 || unit.mInputs.size() < folding.neverNaNFromFiniteInputs)
            return false;
        for (uint32_t i = 0; i < folding.neverNaNFromFiniteInputs; ++i)
            if (unit.mInputs[i].mFromUnit >= 0 || !std::isfinite(mDef->mConstants[unit.mInputs[i].mFromOutput]))
                return false;
        return true;
    }

    /// Marks each unit that copies controls whose readers may read them where they lie, as long as none of them is
    /// mapped: each reader then finds the value that the copy would have held. A control that the definition's units
    /// also clear is read as the copy, which keeps the value from before the clearing.
    void readControlsInPlace() {
        using enum Folding::Controls;
        const size_t count = mDef->mInitialControlValues.size();
        const auto cleared = make<uint8_t>(count);
        if (mInput.failed())
            return;
        // A unit given controls that do not exist is silent, and touches none.
        const auto exist = [&](const UnitSpec& unit) {
            return unit.mSpecialIndex >= 0 && unit.mSpecialIndex + unit.mOutputs.size() <= count;
        };
        const auto controlsOf = [&](const UnitSpec& unit) {
            return cleared.subspan(static_cast<size_t>(unit.mSpecialIndex), unit.mOutputs.size());
        };
        for (const UnitSpec& unit : mDef->mUnitSpecs)
            if (unit.mUnitDef->mFolding.controls == clears && exist(unit))
                std::ranges::fill(controlsOf(unit), 1);
        for (UnitSpec& unit : mDef->mUnitSpecs) {
            if (unit.mUnitDef->mFolding.controls == copies && unit.mCalcRate == CalcRate::control && exist(unit) &&
                std::ranges::count(controlsOf(unit), 1) == 0) {
                unit.mInPlace = true;
                ++mDef->mNumFolded;
            }
        }
    }

    /// A variant is a copy of the whole definition, part of which comes after it in the file.
    void skipVariants() {
        mVariantCount = mInput.version() >= 1 ? mInput.read<int16_t>() : 0;
        if (mVariantCount < 0)
            mInput.fail("bad variant count %d", mVariantCount);
        mVariantBytes = mInput.rest();
        for (int i = 0; i < mVariantCount && !mInput.failed(); ++i) {
            mInput.readShortName();
            mInput.take(mDef->mInitialControlValues.size_bytes());
        }
    }

    void readSettings() {
        if (mInput.version() < 3)
            return;
        mDef->mBlockSize = mInput.read<int32_t>();
        mDef->mBlockSizeControl = mInput.read<uint32_t>();
        mDef->mResampleFactor = mInput.read<float>();
        mDef->mResampleControl = mInput.read<uint32_t>();
        mDef->mResampled = mDef->mBlockSize != 0 || (mDef->mResampleFactor != 0 && mDef->mResampleFactor != 1);

        const auto counts = {&mDef->mNumLocalBufs, &mDef->mNumLocalAudioBuses, &mDef->mNumLocalControlBuses};
        for (int32_t* count : counts)
            *count = mInput.read<int32_t>();
        if (std::ranges::any_of(counts, [](int32_t* count) { return static_cast<uint32_t>(*count) > kMostLocals; }))
            mInput.fail("bad local buffer or bus count");
    }

    /// `Unit::in` spreads input i of an audio-rate unit that is not audio rate at block i of the World's spread space.
    void reserveSpreading() {
        size_t blocks = 0;
        for (const UnitSpec& unit : mDef->mUnitSpecs) {
            if (unit.mCalcRate != CalcRate::audio)
                continue;
            for (size_t input = unit.mInputs.size(); input > blocks; --input) {
                if (unit.mInputRates[input - 1] != CalcRate::audio) {
                    blocks = input;
                    break;
                }
            }
        }
        if (!World_ReserveSpreading(mWorld, blocks, mDef->mResampled))
            mInput.fail("bad allocation");
    }

    void measureSynth() {
        mDef->mAllocSize = Graph_AllocSize(*mDef);
        mDef->mRunSize = Graph_RunSize(*mDef);
    }

    void judgeSideBySide() {
        mDef->mDoneActionSources = make<DoneActionSource>(GraphDef_CountDoneActionInputs(*mDef));
        mDef->mWireReaders = make<WireReaders>(mDef->mNumWires);
        if (!mInput.failed())
            GraphDef_JudgeSideBySide(*mDef);
    }

    void makeVariants() {
        DefinitionInput input = mInput.over(mVariantBytes);
        const auto variants = make<GraphDef>(mVariantCount);
        for (GraphDef& variant : variants) {
            variant = *mDef;
            setName(variant, input.readShortName());
            variant.mInitialControlValues = readFloats(input, mDef->mInitialControlValues.size());
        }
        mDef->mVariants = variants;
    }

    World& mWorld;
    DefinitionInput& mInput;
    GraphDef* mDef = nullptr;

    DefinitionBlock* mBlocks = nullptr;
    size_t mBlockBytes = 0;
    MutableBytes mRoom; ///< What is left of the newest block.

    size_t mOutputCount = 0;
    int mVariantCount = 0;
    Bytes mVariantBytes;
};

/// One definition from the cursor, which it advances. Null after a fault.
GraphDef* GraphDef_Read(World& world, DefinitionInput& input) { return GraphDefReader(world, input).read(); }

/// From version 3 on a definition says how long it is, so that later versions can add to its end.
GraphDef* readSizedDefinition(World& world, DefinitionInput& file) {
    const int64_t size = int64_t{file.read<int32_t>()} - 4;
    if (size < 0 || size > std::ssize(file.rest()))
        file.fail("wrong synthdef size");
    DefinitionInput input = file.over(file.take(size));
    return GraphDef_Read(world, input);
}

/// Returns the number of definitions that follow.
int GraphDef_ReadHeader(DefinitionInput& file) {
    if (asText(file.take(kMagic.size())) != kMagic)
        file.fail("not a synthdef");
    file.setVersion(file.read<int32_t>());
    if (file.version() > kNewestVersion)
        file.fail("version %d not supported", file.version());
    const int count = file.read<int16_t>();
    if (count < 0)
        file.fail("bad synthdef count %d", count);
    return count;
}

} // namespace

GraphDef* GraphDef_Recv(World& world, Bytes bytes, DefinitionError& error) {
    error[0] = 0;
    DefinitionInput file(bytes, error);
    GraphDef* list = nullptr;
    for (int left = GraphDef_ReadHeader(file); left > 0 && !file.failed(); --left)
        if (GraphDef* def = file.version() < 3 ? GraphDef_Read(world, file) : readSizedDefinition(world, file))
            def->mNext = std::exchange(list, def);
    if (!file.failed())
        return list;
    GraphDef_FreeList(world, list);
    World_Print(world, "exception in GraphDef_Recv: %s\n", error.data());
    return nullptr;
}

void GraphDef_Free(World& world, GraphDef& def) { freeBlocks(world, def.mMemory); }

void GraphDef_FreeList(World& world, GraphDef* list) {
    while (list)
        GraphDef_Free(world, *std::exchange(list, list->mNext));
}

} // namespace zelkor::engine
