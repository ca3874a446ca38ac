#include "units/families.h"

namespace zelkor::units {

void SpectralUnits_Load(engine::UnitInterfaceTable&) {}

} // namespace zelkor::units
