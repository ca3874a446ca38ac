#include "units/families.h"

namespace zelkor::units {

void ReverbUnits_Load(engine::UnitInterfaceTable&) {}

} // namespace zelkor::units
