// Units that make, count and time triggers, follow extremes, send replies, and end or pause nodes.
#pragma once

#include "units/kit/kit.h"

namespace zelkor::units {

void definePulses(UnitInterfaceTable& table);
void defineLatches(UnitInterfaceTable& table);
void defineCounters(UnitInterfaceTable& table);
void defineTimers(UnitInterfaceTable& table);
void defineExtremes(UnitInterfaceTable& table);
void defineChanges(UnitInterfaceTable& table);
void defineReplies(UnitInterfaceTable& table);
void defineLevelMeter(UnitInterfaceTable& table);
void defineNodeControl(UnitInterfaceTable& table);

/// Writes `step(state, i)` to each sample of the output, with the unit's `state` in a local meanwhile.
template <class Record, class Step>
[[gnu::always_inline]] inline void stepThrough(Record& unit, int n, Step step) {
    auto state = unit.state;
    float* out = unit.out();
    for (int i = 0; i < n; ++i)
        out[i] = step(state, i);
    unit.state = state;
}

template <auto Calc>
void onceForBlock(detail::RecordOf<Calc>& unit) {
    Calc(unit, 1);
}

/// `startAndRewind` for a unit whose output moves only when one of `Inputs` does. When none of them is audio rate, one
/// sample stands for the block.
template <auto Calc, uint32_t... Inputs>
void startDrivenBy(detail::RecordOf<Calc>& unit) {
    if ((unit.isAudioIn(Inputs) || ...))
        startAndRewind<Calc>(unit);
    else
        startAndRewind<onceForBlock<Calc>>(unit);
}

/// Keeps a constant above 0 from counting as a trigger at the first sample.
inline void ignoreConstant(const Unit& unit, uint32_t input, EdgeDetector& edge) {
    if (unit.isScalarIn(input))
        edge.previous = unit.in0(input);
}

} // namespace zelkor::units
