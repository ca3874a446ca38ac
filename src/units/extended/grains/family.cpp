#include "units/families.h"

namespace zelkor::units {

void GrainUnits_Load(engine::UnitInterfaceTable&) {}

} // namespace zelkor::units
