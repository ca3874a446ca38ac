#include "units/families.h"

namespace zelkor::units {

void UnaryOpUnits_Load(engine::UnitInterfaceTable&) {}

} // namespace zelkor::units
