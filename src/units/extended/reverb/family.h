/*
 * Declares one function for each reverb source, which enters its units.
 */
#pragma once

#include "units/kit/kit.h"

namespace zelkor::units {

void defineFreeVerbs(UnitInterfaceTable& table);
void defineGVerb(UnitInterfaceTable& table);

} // namespace zelkor::units
