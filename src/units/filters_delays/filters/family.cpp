#include "units/families.h"

namespace zelkor::units {

void FilterUnits_Load(engine::UnitInterfaceTable&) {}

} // namespace zelkor::units
