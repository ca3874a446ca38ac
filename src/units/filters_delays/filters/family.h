// Filters, lags and dynamics. Their state is double precision, and parameters are read once in each call.
#pragma once

#include "units/kit/effect.h"

namespace zelkor::units {

/// A coefficient that follows from a time, computed again only when the time changes.
template <std::floating_point Real>
struct TimeConstant {
    Real update(const Unit& unit, uint32_t input, double logLevel = kLog001) {
        if (const float now = unit.in0(input); now != seconds) {
            seconds = now;
            coefficient = static_cast<Real>(decayCoefficient(now, unit.mRate->sampleRate, logLevel));
        }
        return coefficient;
    }

    float seconds = 0;
    Real coefficient = 0;
};

void defineLags(UnitInterfaceTable& table);
void defineLinearLags(UnitInterfaceTable& table);
void defineFirstOrderFilters(UnitInterfaceTable& table);
void defineShortFilters(UnitInterfaceTable& table);
void defineButterworthFilters(UnitInterfaceTable& table);
void defineResonators(UnitInterfaceTable& table);
void defineEqualizers(UnitInterfaceTable& table);
void defineDirectSections(UnitInterfaceTable& table);
void defineLevelUnits(UnitInterfaceTable& table);
void defineLookAheadUnits(UnitInterfaceTable& table);
void defineHilbertUnits(UnitInterfaceTable& table);
void defineLadderFilter(UnitInterfaceTable& table);

} // namespace zelkor::units
