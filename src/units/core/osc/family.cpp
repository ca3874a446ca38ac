/*
 * Passes one interface table through the define function of each group of oscillator units, in a
 * fixed order.
 */
#include "units/core/osc/family.h"

namespace zelkor::units {

void OscUnits_Load(UnitInterfaceTable& table) {
    defineIndexers(table);
    defineSelectors(table);
    defineRecursiveSines(table);
    defineTableOscillators(table);
    defineMorphingOscillators(table);
    defineFormant(table);
    defineImpulseTrains(table);
    defineBanks(table);
    defineTableGenerators(table);
}

} // namespace zelkor::units
