// Delays, the units that play, record and analyse sound, and those that tell a synth about the server.
#pragma once

#include "units/kit/kit.h"

namespace zelkor::units {

void defineInfoUnits(UnitInterfaceTable& table);
void definePlayers(UnitInterfaceTable& table);
void defineRecorders(UnitInterfaceTable& table);
void definePitch(UnitInterfaceTable& table);
void defineDelays(UnitInterfaceTable& table);
void definePitchShift(UnitInterfaceTable& table);
void defineGrainTap(UnitInterfaceTable& table);
void defineTGrains(UnitInterfaceTable& table);
void defineScopes(UnitInterfaceTable& table);
void definePluck(UnitInterfaceTable& table);
void defineDelayTaps(UnitInterfaceTable& table);
void defineBufferSetup(UnitInterfaceTable& table);

/// A ramp from a stored value. From one that is not finite it would never recover, so it is then at its target at once.
inline Ramp<> resumeRamp(const Unit& unit, float stored, float target) {
    return {unit, std::isfinite(stored) ? stored : target, target};
}

/// What a unit does in a block for which it has no usable buffer. It tries again in the next.
inline void skipBlock(Unit& unit, int n) {
    unit.mDone = true;
    services(unit).clearUnitOutputs(unit, n);
}

/// How many inputs a unit has from `first` on; negative when it does not even have those before.
inline int32_t inputsFrom(const Unit& unit, int32_t first) { return static_cast<int32_t>(unit.mNumInputs) - first; }

/// Whether a unit has one signal for each channel of the buffer that it writes. It says so if not, unless it is done.
inline bool fillsEveryChannel(const Unit& unit, int32_t signals, const SndBuf& buffer) {
    if (signals != buffer.channels && !unit.mDone)
        services(unit).print(*unit.mWorld,
                             "buffer-writing UGen channel mismatch: numInputs %i, yet buffer has %i channels\n",
                             signals, buffer.channels);
    return signals == buffer.channels;
}

} // namespace zelkor::units
