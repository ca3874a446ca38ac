#include "units/families.h"

namespace zelkor::units {

void TriggerUnits_Load(engine::UnitInterfaceTable&) {}

} // namespace zelkor::units
