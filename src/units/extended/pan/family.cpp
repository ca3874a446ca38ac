#include "units/families.h"

namespace zelkor::units {

void PanUnits_Load(engine::UnitInterfaceTable&) {}

} // namespace zelkor::units
