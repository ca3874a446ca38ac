/*
 * Registers the demand units by passing one interface table to the define function of each group.
 */
#include "units/extended/demand/family.h"

namespace zelkor::units {

void DemandUnits_Load(UnitInterfaceTable& table) {
    defineDemandDrivers(table);
    defineDemandEnvelope(table);
    defineDemandValues(table);
    defineDemandLists(table);
    defineDemandBuffers(table);
    defineDemandAdapters(table);
}

} // namespace zelkor::units
