/*
 * Enters the reverb units in the interface table through their define functions.
 */
#include "units/extended/reverb/family.h"

namespace zelkor::units {

void ReverbUnits_Load(UnitInterfaceTable& table) {
    defineFreeVerbs(table);
    defineGVerb(table);
}

} // namespace zelkor::units
