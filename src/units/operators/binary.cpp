#include "units/families.h"

namespace zelkor::units {

void BinaryOpUnits_Load(engine::UnitInterfaceTable&) {}

} // namespace zelkor::units
