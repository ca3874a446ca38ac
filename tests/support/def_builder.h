// Builds synth definitions for tests:
//
//     Def def;
//     def.out(0, {def.ar("SinOsc", {def.control("freq", 440), 0})});
#pragma once

#include "engine/rate.h"

#include <string>
#include <type_traits>
#include <vector>

namespace zelkor::test {

using engine::CalcRate;
using Samples = std::vector<float>;

/// What an input is connected to: a constant, or an output of an earlier unit.
struct Port {
    template <class Number>
    requires std::is_arithmetic_v<Number> Port(Number value) : constant(static_cast<float>(value)) {}
    Port(int unitIndex, int outputIndex) : unit(unitIndex), output(outputIndex) {}

    /// Another output of the same unit.
    Port operator[](int index) const { return {unit, index}; }

    int unit = -1;
    int output = 0;
    float constant = 0;
};

using Ports = std::vector<Port>;

class Def {
public:
    explicit Def(std::string defName = "test");
    Def(const Def&);
    ~Def();

    /// Adds a unit and returns its first output.
    Port unit(CalcRate rate, std::string unitName, Ports inputs = {}, int outputs = 1, int special = 0);
    Port ir(std::string unitName, Ports inputs = {}, int outputs = 1, int special = 0);
    Port kr(std::string unitName, Ports inputs = {}, int outputs = 1, int special = 0);
    Port ar(std::string unitName, Ports inputs = {}, int outputs = 1, int special = 0);
    Port dr(std::string unitName, Ports inputs = {}, int outputs = 1, int special = 0);

    /// Adds a control with a name, and one for each further value, and returns the first one's index.
    int addControl(std::string controlName, Samples values);
    /// A named control, read by a `Control` unit.
    Port control(std::string controlName, float value);

    /// An audio-rate `Out`.
    void out(Port bus, Ports channels);

    // Test signals: one value for each sample, each block or each pull. The constructors of later units see the first
    // value without using it up. Audio and control feeds then hold their last value; a demand feed gives NaN until it
    // is reset. Only an `EngineRig` can run them.
    Port feed(CalcRate rate, const Samples& values);
    Port audioFeed(const Samples& values) { return feed(CalcRate::audio, values); }
    Port controlFeed(const Samples& values) { return feed(CalcRate::control, values); }
    Port demandFeed(const Samples& values) { return feed(CalcRate::demand, values); }

    void addVariant(std::string variantName, Samples values);

    int outputCount(Port port) const;
    CalcRate rateOf(Port port) const;

    /// The bytes of a file that holds this one definition.
    std::vector<uint8_t> encode(int version = 3) const;
    static std::vector<uint8_t> encodeAll(const std::vector<Def>& defs, int version = 3);

    std::string name;
    // Only version 3 carries these.
    int32_t blockSize = 0;
    uint32_t blockSizeControl = 0;
    float resampleFactor = 1;
    uint32_t resampleControl = 0;
    int32_t localBuffers = 0;
    int32_t localAudioBuses = 0;
    int32_t localControlBuses = 0;

private:
    struct UnitEntry {
        std::string name;
        CalcRate rate;
        Ports inputs;
        int outputs;
        int special;
    };

    std::vector<uint8_t> encodeBody(int version) const;

    std::vector<UnitEntry> mUnits;
    Samples mControls;
    std::vector<std::pair<std::string, int>> mControlNames;
    std::vector<std::pair<std::string, Samples>> mVariants;
};

} // namespace zelkor::test
