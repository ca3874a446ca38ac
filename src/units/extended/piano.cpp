#include "units/families.h"

namespace zelkor::units {

void PianoUnits_Load(engine::UnitInterfaceTable&) {}

} // namespace zelkor::units
