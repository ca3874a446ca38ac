// Oscillators that are not band-limited, lines, envelopes, rate converters, and units that map one range to another.
#pragma once

#include "units/kit/kit.h"

namespace zelkor::units {

/// Two parabolas that stand in for a cosine: the crest for a phase from -1 to 1, the trough from 1 to 3.
inline float crest(double phase) { return 1 - static_cast<float>(phase) * static_cast<float>(phase); }
inline float trough(double phase) { return static_cast<float>(phase - 2) * static_cast<float>(phase - 2) - 1; }

/// Brings a phase that has left [low, low + cycle), in either direction, back by one cycle, or by as many as it takes
/// after a step longer than a cycle. One that is not a number, or infinite, starts the cycle again.
inline double backInto(double phase, double low, double cycle) {
    const double high = low + cycle;
    phase += phase < low ? cycle : -cycle;
    if (phase >= low && phase < high) [[likely]]
        return phase;
    if (!std::isfinite(phase))
        return low;
    const double wrapped = low + (phase - low - std::floor((phase - low) / cycle) * cycle);
    return wrapped < high ? wrapped : low;
}
inline bool isWithin(double phase, double low, double cycle) { return phase >= low && phase < low + cycle; }

void defineVibrato(UnitInterfaceTable& table);
void defineLFOscillators(UnitInterfaceTable& table);
void defineImpulse(UnitInterfaceTable& table);
void defineRateConverters(UnitInterfaceTable& table);
void defineLines(UnitInterfaceTable& table);
void defineRanges(UnitInterfaceTable& table);
void defineMappings(UnitInterfaceTable& table);
void defineEnvGen(UnitInterfaceTable& table);
void defineEnvelopeLookups(UnitInterfaceTable& table);

} // namespace zelkor::units
