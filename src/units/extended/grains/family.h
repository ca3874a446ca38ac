// Granular synthesis: many short windowed sounds at once.
#pragma once

#include "units/kit/kit.h"

namespace zelkor::units {

void defineTriggeredGrains(UnitInterfaceTable& table);
void defineWarp(UnitInterfaceTable& table);

} // namespace zelkor::units
