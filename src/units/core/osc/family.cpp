#include "units/core/osc/family.h"

namespace zelkor::units {

void OscUnits_Load(UnitInterfaceTable& table) { defineSinOsc(table); }

} // namespace zelkor::units
