#include "units/families.h"

namespace zelkor::units {

void LFUnits_Load(engine::UnitInterfaceTable&) {}

} // namespace zelkor::units
