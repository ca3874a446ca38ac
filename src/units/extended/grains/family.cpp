/*
 * Registers the triggered grain units, then Warp1, in one table.
 */
#include "units/extended/grains/family.h"

namespace zelkor::units {

void GrainUnits_Load(UnitInterfaceTable& table) {
    defineTriggeredGrains(table);
    defineWarp(table);
}

} // namespace zelkor::units
