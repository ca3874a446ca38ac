#include "units/families.h"

namespace zelkor::units {

void TestUnits_Load(engine::UnitInterfaceTable&) {}

} // namespace zelkor::units
