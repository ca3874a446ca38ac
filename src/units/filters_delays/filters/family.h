// Filters, lags and dynamics. Their state is double precision, and parameters are read once in each call.
#pragma once

#include "units/kit/effect.h"
#include "units/kit/lanes.h"

#include <algorithm>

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

/// The longest block that a filter's kernel for lanes takes.
inline constexpr int kLongestLaneBlock = 256;

/// Runs the units of `count` synths at once with `Wide` where the processor has wide vectors and the filter reads its
/// signal at audio rate, writes an output and the block is no longer than `kLongestLaneBlock`; otherwise each by its
/// own kernel.
template <void (*Wide)(Unit* const*, int, int)>
void filterLanes(Unit* const* units, int count, int n) {
    if (gUseWideVectors && units[0]->isAudioIn(kSignal) && units[0]->mNumOutputs != 0 && n <= kLongestLaneBlock)
        return Wide(units, count, n);
    for (int lane = 0; lane < count; ++lane)
        units[lane]->mCalcFunc(*units[lane], n);
}

/// `filterLanes`, where the signals may come from a block of lanes and the output go to one (`UnitLanesHandFunc`):
/// `Via` takes and hands them where `Wide` would run; otherwise each lane's signal is first copied into its input, and
/// its output into the block.
template <void (*Wide)(Unit* const*, int, int), void (*Via)(Unit* const*, int, int, const float*, float*)>
void filterLanesVia(Unit* const* units, int count, int n, const float* taken, float* handed) {
    if (!taken && !handed)
        return filterLanes<Wide>(units, count, n);
    if (gUseWideVectors && (taken || units[0]->isAudioIn(kSignal)) && units[0]->mNumOutputs != 0 &&
        n <= kLongestLaneBlock)
        return Via(units, count, n, taken, handed);
    for (int lane = 0; lane < count; ++lane) {
        if (taken)
            copyFromLane(units[lane]->mInput[kSignal]->mBuffer, taken, lane, n);
        units[lane]->mCalcFunc(*units[lane], n);
    }
    if (handed)
        for (int lane = 0; lane < kLaneCount; ++lane)
            copyToLane(handed, lane, units[std::min(lane, count - 1)]->out(), n);
}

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
