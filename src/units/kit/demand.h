// The demand protocol. A demand-rate unit runs only when a consumer calls it: with 0 to start again, or with the
// position (from 1) of the sample that wants its next value. A source that has run out gives NaN.
#pragma once

#include "units/kit/define.h"

namespace zelkor::units {

/// Calls of sources, resets included, in one block of the World's: far more than a sensible definition makes, and few
/// enough that a block which spends them all takes milliseconds, not seconds.
inline constexpr uint32_t kMaxPullsPerBlock = 1 << 17;

/// The unit that an input comes from; null for a constant or a missing input.
inline Unit* sourceOf(const Unit& unit, uint32_t input) {
    return input < unit.mNumInputs ? unit.mInput[input]->mFromUnit : nullptr;
}

/// The next value of a demand-rate input, sample `position` - 1 of an audio-rate one, the current value of any other.
///
/// Sources pull sources, and a definition can nest or multiply that beyond any stack or deadline. So one outermost pull
/// may go only so deep and reach only so many sources, and all the pulls of one block together only so many; past that,
/// every source counts as run out.
float Unit_PullInput(Unit& unit, uint32_t input, int position);

inline float Unit_PullInputOnce(Unit& unit, uint32_t input) { return Unit_PullInput(unit, input, 1); }

/// Has a demand-rate input start again; does nothing to any other.
void resetInput(Unit& unit, uint32_t input);

} // namespace zelkor::units
