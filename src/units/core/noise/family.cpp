/*
 * Hands the given interface table to each group of this family in turn.
 */
#include "units/core/noise/family.h"

namespace zelkor::units {

void NoiseUnits_Load(UnitInterfaceTable& table) {
    defineColouredNoise(table);
    defineSegmentNoise(table);
    defineChaos(table);
    defineRandomValues(table);
}

} // namespace zelkor::units
