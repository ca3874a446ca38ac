/*
 * Registers the whole family in the table by calling the define function of each group of units in
 * turn.
 */
#include "units/extended/triggers/family.h"

namespace zelkor::units {

void TriggerUnits_Load(UnitInterfaceTable& table) {
    definePulses(table);
    defineLatches(table);
    defineCounters(table);
    defineTimers(table);
    defineExtremes(table);
    defineChanges(table);
    defineReplies(table);
    defineLevelMeter(table);
    defineNodeControl(table);
}

} // namespace zelkor::units
