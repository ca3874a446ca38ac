// The units that connect a synth to the buses and to its controls.
#pragma once

#include "units/kit/kit.h"

namespace zelkor::units {

void defineBusWriters(UnitInterfaceTable& table);
void defineOffsetOut(UnitInterfaceTable& table);
void defineBusReaders(UnitInterfaceTable& table);
void defineLocalBusUnits(UnitInterfaceTable& table);
void defineControlUnits(UnitInterfaceTable& table);

} // namespace zelkor::units
