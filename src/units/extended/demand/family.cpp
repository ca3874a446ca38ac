#include "units/families.h"

namespace zelkor::units {

void DemandUnits_Load(engine::UnitInterfaceTable&) {}

} // namespace zelkor::units
