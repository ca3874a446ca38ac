#include "units/families.h"

namespace zelkor::units {

void PhysicalUnits_Load(engine::UnitInterfaceTable&) {}

} // namespace zelkor::units
