#include "units/families.h"

namespace zelkor::units {

void LFDNoiseUnits_Load(engine::UnitInterfaceTable&) {}

} // namespace zelkor::units
