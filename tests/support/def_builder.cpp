/*
 * Collects units, controls and variants in memory and turns them into the big-endian bytes of a
 * synth definition file. Each call that adds a unit hands back a `Port`, which later calls take as
 * an input, so units are written in the order they were added. Encoding walks the units into a
 * buffer of their own, because the constants found on the way have to be written ahead of them.
 * The version sets the width of most counts and indices and decides which sections follow the
 * units.
 */
#include "support/def_builder.h"

#include "zuzarader/base/bytes.h"

namespace zelkor::test {
namespace {

struct Encoder {
    template <class Number>
    void put(Number value) {
        // The pointer is worked out after the resize, which may move the storage.
        bytes.resize(bytes.size() + sizeof value);
        storeBig(bytes.data() + bytes.size() - sizeof value, value);
    }

    // 300 is written as 00 00 01 2C from version 2 on, and as 01 2C before.
    void putIndex(int64_t value) { version >= 2 ? put<int32_t>(value) : put<int16_t>(value); }

    void putBytes(Bytes more) {
        for (const uint8_t byte : more)
            bytes.push_back(byte);
    }

    void putName(const std::string& name) {
        // The length takes a single byte, so a name may have at most 255.
        put<uint8_t>(name.size());
        putBytes(asBytes(name));
    }

    void putFloats(const Samples& values) {
        for (const float value : values)
            put(value);
    }

    int version;
    std::vector<uint8_t> bytes{};
};

} // namespace

Def::Def(std::string defName) : name(std::move(defName)) {}
Def::Def(const Def&) = default;
Def::~Def() = default;

Port Def::unit(CalcRate rate, std::string unitName, Ports inputs, int outputs, int special) {
    mUnits.push_back({std::move(unitName), rate, std::move(inputs), outputs, special});
    return {static_cast<int>(mUnits.size()) - 1, 0};
}

Port Def::ir(std::string unitName, Ports inputs, int outputs, int special) {
    return unit(CalcRate::scalar, std::move(unitName), std::move(inputs), outputs, special);
}

Port Def::kr(std::string unitName, Ports inputs, int outputs, int special) {
    return unit(CalcRate::control, std::move(unitName), std::move(inputs), outputs, special);
}

Port Def::ar(std::string unitName, Ports inputs, int outputs, int special) {
    return unit(CalcRate::audio, std::move(unitName), std::move(inputs), outputs, special);
}

Port Def::dr(std::string unitName, Ports inputs, int outputs, int special) {
    return unit(CalcRate::demand, std::move(unitName), std::move(inputs), outputs, special);
}

int Def::addControl(std::string controlName, Samples values) {
    // Taken before the values go in: after one single control, three values get index 1, and the
    // next control gets 4. Only the first value of the three has a name.
    const int index = static_cast<int>(mControls.size());
    mControlNames.emplace_back(std::move(controlName), index);
    mControls.insert(mControls.end(), values.begin(), values.end());
    return index;
}

Port Def::control(std::string controlName, float value) {
    // The unit's special number is the place of its value in `mControls`.
    return kr("Control", {}, 1, addControl(std::move(controlName), {value}));
}

void Def::out(Port bus, Ports channels) {
    channels.insert(channels.begin(), bus);
    ar("Out", std::move(channels), 0);
}

Port Def::feed(CalcRate rate, const Samples& values) {
    // Each value turns into a constant input through `Port`'s converting constructor.
    return unit(rate, "TestFeed", Ports(values.begin(), values.end()));
}

void Def::addVariant(std::string variantName, Samples values) {
    mVariants.emplace_back(std::move(variantName), std::move(values));
}

// A constant has no unit, so it counts as one scalar output.
int Def::outputCount(Port port) const { return port.unit < 0 ? 1 : mUnits[port.unit].outputs; }
CalcRate Def::rateOf(Port port) const { return port.unit < 0 ? CalcRate::scalar : mUnits[port.unit].rate; }

std::vector<uint8_t> Def::encodeBody(int version) const {
    Samples constants;
    Encoder units{version};
    for (const UnitEntry& entry : mUnits) {
        units.putName(entry.name);
        units.put(entry.rate);
        units.putIndex(entry.inputs.size());
        units.putIndex(entry.outputs);
        units.put<int16_t>(entry.special);
        for (const Port& input : entry.inputs) {
            units.putIndex(input.unit);
            // The index is read before the constant is stored. Inputs {440, 0} of a first unit
            // give -1, 0 and then -1, 1. Equal constants are not merged.
            units.putIndex(input.unit < 0 ? constants.size() : input.output);
            if (input.unit < 0)
                constants.push_back(input.constant);
        }
        for (int i = 0; i < entry.outputs; ++i)
            units.put(entry.rate);
    }

    Encoder body{version};
    body.putName(name);
    body.putIndex(constants.size());
    body.putFloats(constants);
    body.putIndex(mControls.size());
    body.putFloats(mControls);
    body.putIndex(mControlNames.size());
    for (const auto& [controlName, index] : mControlNames) {
        body.putName(controlName);
        body.putIndex(index);
    }
    body.putIndex(mUnits.size());
    body.putBytes(units.bytes);
    if (version >= 1) {
        body.put<int16_t>(mVariants.size());
        // A variant's values go out without a count, so there have to be as many as there are
        // control values.
        for (const auto& [variantName, values] : mVariants) {
            body.putName(variantName);
            body.putFloats(values);
        }
    }
    if (version >= 3) {
        // Each width comes from the member's type, so changing a type in the header changes the
        // format.
        body.put(blockSize);
        body.put(blockSizeControl);
        body.put(resampleFactor);
        body.put(resampleControl);
        for (const int32_t count : {localBuffers, localAudioBuses, localControlBuses})
            body.put(count);
    }
    return body.bytes;
}

std::vector<uint8_t> Def::encode(int version) const { return encodeAll({*this}, version); }

std::vector<uint8_t> Def::encodeAll(const std::vector<Def>& defs, int version) {
    Encoder file{version};
    file.putBytes(asBytes("KVgf"));
    file.put<int32_t>(version);
    file.put<int16_t>(defs.size());
    for (const Def& def : defs) {
        const std::vector<uint8_t> body = def.encodeBody(version);
        // The size counts its own 4 bytes: a body of 100 bytes is announced as 104.
        if (version >= 3)
            file.put<int32_t>(body.size() + 4);
        file.putBytes(body);
    }
    return file.bytes;
}

} // namespace zelkor::test
