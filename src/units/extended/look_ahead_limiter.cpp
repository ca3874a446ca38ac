#include "units/families.h"

namespace zelkor::units {

void TBLimiterUnits_Load(engine::UnitInterfaceTable&) {}

} // namespace zelkor::units
