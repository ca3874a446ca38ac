#include "units/families.h"

namespace zelkor::units {

void DemoUnits_Load(engine::UnitInterfaceTable&) {}

} // namespace zelkor::units
