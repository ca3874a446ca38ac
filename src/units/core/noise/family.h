// Noise, chaos and random values. All of it draws from the synth's generator, so the order of the draws is audible.
#pragma once

#include "units/kit/kit.h"
#include "units/kit/local_random.h"

#include <bit>

namespace zelkor::units {

/// A draw's word as 1 or -1.
inline float signOf(uint32_t bits) { return std::bit_cast<float>((bits & 0x80000000) | 0x3f800000); }

inline float nextSign(RGen& generator) { return signOf(RGen_NextBits(generator)); }

void defineColouredNoise(UnitInterfaceTable& table);
void defineSegmentNoise(UnitInterfaceTable& table);
void defineChaos(UnitInterfaceTable& table);
void defineRandomValues(UnitInterfaceTable& table);

} // namespace zelkor::units
