#include "units/families.h"

namespace zelkor::units {

void DelayUnits_Load(engine::UnitInterfaceTable&) {}

} // namespace zelkor::units
