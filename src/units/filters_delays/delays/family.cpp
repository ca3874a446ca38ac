/*
 * Hands one unit table to the define function of each group in turn, so that a single call
 * registers every group family.h declares.
 */
#include "units/filters_delays/delays/family.h"

namespace zelkor::units {

void DelayUnits_Load(UnitInterfaceTable& table) {
    defineInfoUnits(table);
    definePlayers(table);
    defineRecorders(table);
    definePitch(table);
    defineDelays(table);
    definePitchShift(table);
    defineGrainTap(table);
    defineTGrains(table);
    defineScopes(table);
    definePluck(table);
    defineDelayTaps(table);
    defineBufferSetup(table);
}

} // namespace zelkor::units
