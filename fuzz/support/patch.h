// A synth definition in a form that can be changed without breaking it.
#pragma once

#include "support/def_builder.h"
#include "support/mutator.h"

#include <optional>

namespace zelkor::fuzz {

struct Patch {
    static constexpr const char* kName = "a";
    static constexpr int32_t kControls = 8;

    struct Unit {
        std::string name;
        engine::CalcRate rate;
        test::Ports inputs{};
        int outputs = 1;
        int special = 0;
    };

    /// Empty for a file that `encode` could not have made.
    static std::optional<Patch> decode(Bytes file);
    /// A wire from a unit or an output that is not there takes one that is.
    Input encode(int version = 3) const;

    test::Port add(Unit unit);

    std::vector<Unit> units;
    int32_t blockSize = 0;
    float resampleFactor = 1;
    int32_t locals = 2; ///< Buffers, and buses of each rate.
};

/// A small definition called "a" that has controls, uses buses and a buffer, and sends triggers.
Input plainDefinition();

} // namespace zelkor::fuzz
