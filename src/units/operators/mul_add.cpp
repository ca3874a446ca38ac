#include "units/families.h"

namespace zelkor::units {

void MulAddUnits_Load(engine::UnitInterfaceTable&) {}

} // namespace zelkor::units
