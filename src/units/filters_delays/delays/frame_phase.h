// The phase input of BufRd and BufWr.
#pragma once

#include "units/kit/frames.h"

namespace zelkor::units {

/// Where a phase starts again, or stops.
inline double phaseEnd(const SndBuf& buffer, bool loop) { return loop ? buffer.frames : buffer.frames - 1; }

/// `loopPhase` for a phase that a signal gives. Unless it loops, NaN counts as a phase before the start.
inline double framePhase(Unit& unit, float phase, double end, bool loop) {
    return loopPhase(unit, !loop && std::isnan(phase) ? -1 : phase, end, loop);
}

} // namespace zelkor::units
