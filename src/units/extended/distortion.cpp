#include "units/families.h"

namespace zelkor::units {

void DistortionUnits_Load(engine::UnitInterfaceTable&) {}

} // namespace zelkor::units
