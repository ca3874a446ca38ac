// Panners, crossfaders and the B-format units.
#pragma once

#include "units/kit/kit.h"

namespace zelkor::units {

void definePanners(UnitInterfaceTable& table);
void defineBFormatUnits(UnitInterfaceTable& table);
void definePanAz(UnitInterfaceTable& table);

} // namespace zelkor::units
