#include "units/families.h"

namespace zelkor::units {

void LinkUnits_Load(engine::UnitInterfaceTable&) {}

} // namespace zelkor::units
