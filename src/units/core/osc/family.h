// Oscillators, table readers and resonator banks, with the generators that fill their buffers.
#pragma once

#include "units/kit/kit.h"
#include "units/kit/wavetable.h"

namespace zelkor::units {

void defineIndexers(UnitInterfaceTable& table);
void defineSelectors(UnitInterfaceTable& table);
void defineRecursiveSines(UnitInterfaceTable& table);
void defineTableOscillators(UnitInterfaceTable& table);
void defineMorphingOscillators(UnitInterfaceTable& table);
void defineFormant(UnitInterfaceTable& table);
void defineImpulseTrains(UnitInterfaceTable& table);
void defineBanks(UnitInterfaceTable& table);
void defineTableGenerators(UnitInterfaceTable& table);

/// A sine of w radians a sample: `b1` is 2 cos w, and `y1` and `y2` are its last two values.
template <class Value>
struct RecursiveSine {
    Value next() { return y1 = b1 * y1 - std::exchange(y2, y1); }

    Value b1, y1, y2;
};

/// Whether a phase register can run round a table of so many samples. When not, it warns in the unit's name, as far
/// as `warnings` lets it.
bool acceptTableSize(const Unit& unit, int32_t samples, WarningLimit& warnings);

/// A change of a held phase input, from `last` to `radians`, as extra frequency that spreads it over the block.
inline Phase glideStep(const Unit& unit, float& last, float radians, int32_t points) {
    if (radians == last) [[likely]]
        return 0;
    return toPhase(Ramp<>(unit, std::exchange(last, radians), radians).slope * radFactor(points));
}

} // namespace zelkor::units
