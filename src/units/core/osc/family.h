// Oscillators, table readers and resonator banks, with the generators that fill their buffers.
#pragma once

#include "units/kit/kit.h"

namespace zelkor::units {

void defineSinOsc(UnitInterfaceTable& table);

} // namespace zelkor::units
