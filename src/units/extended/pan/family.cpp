/*
 * Registers the panners, B-format units and PanAz in the given table.
 */
#include "units/extended/pan/family.h"

namespace zelkor::units {

void PanUnits_Load(UnitInterfaceTable& table) {
    definePanners(table);
    defineBFormatUnits(table);
    definePanAz(table);
}

} // namespace zelkor::units
