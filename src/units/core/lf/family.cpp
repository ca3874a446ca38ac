/*
 * Hands one interface table to each define function that family.h declares, so that a single call
 * registers their units.
 */
#include "units/core/lf/family.h"

namespace zelkor::units {

void LFUnits_Load(UnitInterfaceTable& table) {
    defineVibrato(table);
    defineLFOscillators(table);
    defineImpulse(table);
    defineRateConverters(table);
    defineLines(table);
    defineRanges(table);
    defineMappings(table);
    defineEnvGen(table);
    defineEnvelopeLookups(table);
}

} // namespace zelkor::units
