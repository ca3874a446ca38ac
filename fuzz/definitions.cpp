// Synth definitions, which are loaded and then played while their controls and buffers change under them.
// An input is a byte that chooses the block size, and a definition file.
#include "support/instance.h"
#include "support/patch.h"
#include "support/target.h"

#include <cmath>

namespace zelkor::fuzz {
namespace {

using engine::CalcRate;
using test::Port;
using enum CalcRate;

// The first byte of an input picks one of these modulo their number: 5 % 4 is 1, a block of one
// sample. Reordering them changes what existing inputs mean.
constexpr uint32_t kBlockSizes[] = {64, 1, 37, 256};

Input inputOf(const Patch& patch, uint8_t blockSizeChoice = 0, int version = 3) {
    Input input = patch.encode(version);
    input.insert(input.begin(), blockSizeChoice);
    return input;
}

/// The unit among sources of every rate, and with whatever its kind needs around it to be run at all.
Patch patchAround(const std::string& name, CalcRate rate, Mutator& mutator) {
    Patch patch;
    // Units are wired by their position in the patch, so the sources are added before the unit
    // that reads them.
    const Port controls = patch.add({"Control", control, {}, Patch::kControls});
    const Port heard = patch.add({"In", audio, {2}, 2});
    const Port trigger = patch.add({"Impulse", rate == control ? control : audio, {4000, 0}});
    const Port sequence = patch.add({"Dseq", demand, {3, 1, 0.001, 2}});

    test::Ports inputs;
    if (name.starts_with("PV_") || name == "IFFT" || name == "Unpack1FFT" || name == "PackFFT")
        for (const int buffer : {0, 1})
            inputs.push_back(patch.add({"FFT", control, {buffer, heard, 0.5, 0, 1, 0}}));
    // The control on offer has the number of the input being filled, up to 13, so that different
    // inputs can follow different controls. The list passed to pick() repeats 1 to make it
    // likelier.
    while (inputs.size() < 14)
        inputs.push_back(mutator.pick<Port>({0, 1, 1, 2, 0.01, 0.5, 440, controls[inputs.size()], heard, trigger}));
    if (rate == demand)
        inputs[mutator.below(4)] = sequence;

    // A demand-rate unit runs only when something asks it for a value, so the Demand below pulls
    // on it at each trigger.
    const Port made = patch.add({name, rate, inputs, mutator.pick({1, 2, 2, 4})});
    if (rate == demand)
        patch.add({"Demand", audio, {trigger, controls[1], made}});
    return patch;
}

/// For the unit at `index`.
Port makeInput(size_t index, Mutator& mutator) {
    // The first unit has nothing before it to read, so it gets a constant; testing the index first
    // also keeps `index - 1` and below(0) from being reached. Elsewhere a wire leads to an earlier
    // unit, at times the one just before, but its output number may be higher than that unit has.
    if (index == 0 || !mutator.oneIn(3))
        return mutator.real();
    const size_t source = mutator.oneIn(3) ? index - 1 : mutator.below(index);
    return {static_cast<int>(source), static_cast<int>(mutator.below(Patch::kControls))};
}

CalcRate makeRate(Mutator& mutator) { return mutator.pick({audio, audio, audio, control, control, demand, scalar}); }

/// Keeps the wires from the units at `index` and after it, which have moved by `step`. A wire from a unit that the
/// patch never had points nowhere however it is numbered, and is left as it is, where adding to it could overflow.
void renumber(Patch& patch, size_t index, int step) {
    // The upper bound includes size() because after an erase the old last index equals the new
    // size. With unit 2 of five gone, the call is for index 3 and step -1: wires to 3 and 4 become
    // 2 and 3, though only four units remain. Wires to the erased unit keep their number and lead
    // to the one that took its place.
    for (Patch::Unit& unit : patch.units)
        for (Port& input : unit.inputs)
            if (input.unit >= static_cast<int>(index) && input.unit <= static_cast<int>(patch.units.size()))
                input.unit += step;
}

void insertUnit(Patch& patch, Mutator& mutator) {
    const size_t index = mutator.below(patch.units.size() + 1);
    Patch::Unit unit{mutator.among(Instance::unitNames()), makeRate(mutator)};
    for (size_t count = mutator.below(12); count > 0; --count)
        unit.inputs.push_back(makeInput(index, mutator));
    // Comes before the insertion, while positions are still the old ones: for a new unit at 2
    // among four, wires to 2 and 3 become 3 and 4.
    renumber(patch, index, 1);
    patch.units.insert(patch.units.begin() + index, unit);
    // Wires the new unit into the last one, so that its output is likely to be used.
    if (Patch::Unit& last = patch.units.back(); !last.inputs.empty())
        mutator.among(last.inputs) = Port(static_cast<int>(index), 0);
}

void changeUnit(Patch::Unit& unit, size_t index, Mutator& mutator) {
    // Without inputs only cases 0 to 5 can be drawn, since case 6 and the default need one to work
    // on. With inputs, 17 of the 24 numbers fall to the default, which rewires a single input.
    switch (unit.inputs.empty() ? mutator.below(6) : mutator.below(24)) {
    case 0: unit.name = mutator.among(Instance::unitNames()); break;
    case 1:
    case 2: unit.rate = makeRate(mutator); break;
    case 3: unit.outputs = mutator.pick({0, 1, 1, 2, 3, 4, 8, 20}); break;
    case 4: unit.special = mutator.oneIn(4) ? mutator.integer() : static_cast<int>(mutator.below(56)); break;
    case 5:
        for (size_t count = mutator.pick({1, 1, 4, 20}); count > 0; --count)
            unit.inputs.push_back(makeInput(index, mutator));
        break;
    case 6: unit.inputs.resize(mutator.below(unit.inputs.size()), 0); break;
    default: mutator.among(unit.inputs) = makeInput(index, mutator);
    }
}

void changePatch(Patch& patch, Mutator& mutator) {
    // The later units are those that the earlier ones are there for.
    const size_t index = std::max(mutator.below(patch.units.size()), patch.units.size() - 1 - mutator.below(3));
    switch (patch.units.size() < 3 ? 0 : mutator.below(40)) {
    case 0:
    case 1:
    case 2: insertUnit(patch, mutator); break;
    case 3: {
        const size_t gone = mutator.below(patch.units.size());
        patch.units.erase(patch.units.begin() + gone);
        // The patch is already one unit shorter, but the wires still hold the old numbers, so the
        // first one to move is `gone + 1`.
        renumber(patch, gone + 1, -1);
        break;
    }
    case 4: patch.blockSize = mutator.pick({0, 0, 1, 2, 16, 128, -1, mutator.integer()}); break;
    case 5: patch.resampleFactor = mutator.pick<float>({1, 1, 2, 4, -1, mutator.real()}); break;
    case 6: patch.locals = mutator.integer(); break;
    default: {
        const size_t changed = mutator.oneIn(4) ? mutator.below(patch.units.size()) : index;
        changeUnit(patch.units[changed], changed, mutator);
    }
    }
}

} // namespace

void run(Bytes input) {
    if (input.empty())
        return;
    const uint32_t blockSize = kBlockSizes[input[0] % std::size(kBlockSizes)];
    // Aims at 192 samples for each stretch, within bounds: 3 blocks of 64 or 5 of 37, but 24 of
    // size 1 instead of 192, and 2 of 256, where the division gives 0.
    const uint32_t blocks = std::clamp(192 / blockSize, 2u, 24u);
    Instance instance(blockSize);
    // The definition is loaded under the name it carries, while /s_new asks for Patch::kName, so
    // only a definition of that name gets played.
    instance.send("/d_recv", input.subspan(1));
    instance.send("/s_new", Patch::kName, 1, 0, 0);
    instance.runBlocks(blocks);

    // After the node come pairs of control and value: "x" gets 0, then controls 1 to 4 get 1, 3,
    // -1 and 1e9.
    instance.send("/n_set", 1, "x", 0, 1, 1, 2, 3, 3, -1, 4, 1e9f);
    instance.send("/s_new", Patch::kName, 2, 1, 0, "x", "c1", "y", "a3");
    instance.runBlocks(blocks);

    // Buffers change only now, with the synths already running, so units meet them both before and
    // after the change.
    instance.fillBuffer(0, 16, 1);
    instance.fillBuffer(2, 7, 2);
    instance.fillBuffer(4, 128, 1);
    instance.send("/b_free", 3);
    // Node 0 is the root group, so this reaches both synths, and control 5 gets a NaN.
    instance.send("/n_set", 0, "x", 1, 1, 0, 2, 4, 5, NAN);
    instance.send("/n_trace", 1);
    instance.runBlocks(blocks);
}

std::vector<Input> seeds() {
    // A fixed start for the mutator makes the seeds the same in each run.
    Mutator mutator(1);
    std::vector<Input> inputs;
    for (const std::string& name : Instance::unitNames())
        for (const CalcRate rate : {audio, name.starts_with('D') ? demand : control})
            inputs.push_back(inputOf(patchAround(name, rate, mutator)));
    for (const int version : {0, 1, 2})
        inputs.push_back(inputOf(patchAround("SinOsc", audio, mutator), 0, version));
    return inputs;
}

void mutate(Input& input, Mutator& mutator) {
    std::optional<Patch> patch = input.empty() ? std::nullopt : Patch::decode(Bytes(input).subspan(1));
    // Bytes that don't decode as a patch can only be changed as bytes; one in forty that do decode
    // is treated so as well.
    if (!patch || mutator.oneIn(40))
        return mutator.changeBytes(input);
    changePatch(*patch, mutator);
    // The patch is written in the default version 3, whatever version it was read from. The block
    // size byte mostly stays; input[0] exists, because an empty input has no patch and has
    // returned above.
    input = inputOf(*patch, mutator.oneIn(20) ? mutator.below(std::size(kBlockSizes)) : input[0]);
}

} // namespace zelkor::fuzz
