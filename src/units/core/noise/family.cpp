#include "units/families.h"

namespace zelkor::units {

void NoiseUnits_Load(engine::UnitInterfaceTable&) {}

} // namespace zelkor::units
