#include "units/families.h"

namespace zelkor::units {

void GendyUnits_Load(engine::UnitInterfaceTable&) {}

} // namespace zelkor::units
