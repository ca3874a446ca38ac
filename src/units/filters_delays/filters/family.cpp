/*
 * Fills the unit table with the filters, lags, resonators, level units and their kin by handing it
 * to one define function after another.
 */
#include "units/filters_delays/filters/family.h"

namespace zelkor::units {

void FilterUnits_Load(UnitInterfaceTable& table) {
    defineLags(table);
    defineLinearLags(table);
    defineFirstOrderFilters(table);
    defineShortFilters(table);
    defineButterworthFilters(table);
    defineResonators(table);
    defineEqualizers(table);
    defineDirectSections(table);
    defineLevelUnits(table);
    defineLookAheadUnits(table);
    defineHilbertUnits(table);
    defineLadderFilter(table);
}

} // namespace zelkor::units
