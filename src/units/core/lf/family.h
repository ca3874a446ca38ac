// Oscillators that are not band-limited, lines, envelopes, rate converters, and units that map one range to another.
#pragma once

#include "units/kit/kit.h"

namespace zelkor::units {

/// Two parabolas that stand in for a cosine: the crest for a phase from -1 to 1, the trough from 1 to 3.
inline float crest(double phase) { return 1 - static_cast<float>(phase) * static_cast<float>(phase); }
inline float trough(double phase) { return static_cast<float>(phase - 2) * static_cast<float>(phase - 2) - 1; }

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
