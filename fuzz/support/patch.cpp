/*
 * Reads a synth definition into a list of units that can be changed, and writes it back in a form
 * whose wiring holds. decode() is strict about length and version but lenient about the wires;
 * encode() then bends each wire to an output that exists, so a patch stays usable after its units
 * were moved, dropped or altered.
 */
#include "support/patch.h"

namespace zelkor::fuzz {
namespace {

using enum engine::CalcRate;

/// Gives zeros once the bytes have run out.
struct Reader {
    Bytes take(size_t count) {
        // Once set, `failed` stays set, and each later take() is empty. Callers can therefore read
        // on and check once at the end.
        failed |= count > rest.size();
        const Bytes taken = rest.first(failed ? 0 : count);
        rest = rest.subspan(taken.size());
        return taken;
    }

    template <class Number>
    Number number() {
        const Bytes bytes = take(sizeof(Number));
        return failed ? 0 : loadBig<Number>(bytes.data());
    }

    /// Of things that take a byte or more each.
    uint32_t count() {
        const auto claimed = number<uint32_t>();
        // Each thing counted needs at least a byte, so a claim of a million with 50 bytes left
        // fails and gives 0. No loop or vector is sized by a damaged number.
        failed |= claimed > rest.size();
        return failed ? 0 : claimed;
    }

    std::string name() { return std::string(asText(take(number<uint8_t>()))); }

    Bytes rest;
    bool failed = false;
};

Patch::Unit readUnit(Reader& file, const test::Samples& constants) {
    // Braces evaluate from left to right, so the name is read before the rate. Parentheses would
    // not promise that.
    Patch::Unit unit{file.name(), engine::CalcRate(file.number<uint8_t>())};
    const uint32_t inputs = file.count();
    unit.outputs = static_cast<int>(file.count());
    unit.special = file.number<int16_t>();
    for (uint32_t i = 0; i < inputs; ++i) {
        const auto source = file.number<int32_t>();
        const auto index = file.number<uint32_t>();
        // A negative source means a constant, found by its index, and 0 if there is none.
        // Otherwise the mask keeps the index from turning negative as an int; encode() brings it
        // into range.
        if (source >= 0)
            unit.inputs.emplace_back(source, index & INT32_MAX);
        else
            unit.inputs.emplace_back(index < constants.size() ? constants[index] : 0);
    }
    file.take(unit.outputs);
    return unit;
}

} // namespace

std::optional<Patch> Patch::decode(Bytes bytes) {
    Reader file{bytes};
    file.take(4);
    if (file.number<int32_t>() != 3)
        return {};
    file.take(6);
    file.name();
    test::Samples constants(file.count());
    for (float& constant : constants)
        constant = file.number<float>();
    file.take(file.count() * sizeof(float));
    for (uint32_t names = file.count(); names > 0; --names) {
        file.name();
        file.take(4);
    }

    Patch patch;
    for (uint32_t units = file.count(); units > 0 && !file.failed; --units)
        patch.add(readUnit(file, constants));
    file.take(2);
    patch.blockSize = file.number<int32_t>();
    file.take(4);
    patch.resampleFactor = file.number<float>();
    file.take(4);
    patch.locals = file.number<int32_t>();
    // Fields that ran past the end hold zeros, so a failure anywhere discards the whole patch.
    return file.failed ? std::nullopt : std::optional(patch);
}

Input Patch::encode(int version) const {
    test::Def def(kName);
    def.addControl("x", {1});
    def.addControl("y", {0, 2, 0.5f, 440, 3, 0.01f, 64});
    def.blockSize = blockSize;
    def.resampleFactor = resampleFactor;
    def.localBuffers = def.localAudioBuses = def.localControlBuses = locals;

    // Each unit is copied, so the wires are bent in the result only and the patch keeps its own.
    for (int index = 0; Unit unit : units) {
        for (test::Port& input : unit.inputs) {
            if (input.unit < 0)
                continue;
            // A unit may only read from earlier ones: in unit 3, a wire from unit 7 comes from
            // unit 2, and output 5 of a unit with two becomes output 1. The first unit has none
            // before it, and gets the constant 0.
            const int source = std::min(input.unit, index - 1);
            const int outputs = source < 0 ? 0 : units[source].outputs;
            input = outputs == 0 ? test::Port(0) : test::Port(source, input.output % outputs);
        }
        def.unit(unit.rate, unit.name, unit.inputs, unit.outputs, unit.special);
        ++index;
    }
    return def.encode(version);
}

test::Port Patch::add(Unit unit) {
    units.push_back(std::move(unit));
    return {static_cast<int>(units.size()) - 1, 0};
}

Input plainDefinition() {
    Patch patch;
    const test::Port k = patch.add({"Control", control, {}, 6});
    // Six outputs of "Control" and two here, from index 6 on, cover the eight control values that
    // encode() declares.
    const test::Port a = patch.add({"AudioControl", audio, {}, 2, 6});
    const test::Port played = patch.add({"PlayBuf", audio, {k[1], k[0], 1, 0, k[0], k[2]}});
    patch.add({"SendTrig", control, {k[0], k[1], k[2]}, 0});
    patch.add({"Out", audio, {k[1], played, a}, 0});
    return patch.encode();
}

} // namespace zelkor::fuzz
