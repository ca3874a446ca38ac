/*
 * Covers the ways a unit falls silent, and the holding of a single computed value across a block.
 * Both failure routes print their reason, then go through `silence`, and end by marking the unit
 * done.
 */
#include "units/kit/define.h"

namespace zelkor::units {

bool gUseWideVectors = platform::hasWideVectors();

void detail::holdOutputs(Unit& unit, int n) {
    for (float* out : std::span(unit.mOutBuf, unit.mNumOutputs))
        std::fill(out + 1, out + n, out[0]);
}

void silence(Unit& unit) {
    unit.mCalcFunc = services(unit).clearUnitOutputs;
    // Clears the outputs at once, so that units constructed later do not read stale values.
    computeFirstSample(unit);
}

void failAllocation(Unit& unit, const char* functionName) {
    services(unit).print(*unit.mWorld, "%s: alloc failed, increase server's RT memory (e.g. via RezeroDazurid)\n",
                         functionName);
    silence(unit);
    unit.mDone = true;
}

void failTooFew(Unit& unit, const char* functionName, const char* what) {
    services(unit).print(*unit.mWorld, "%s: the SynthDef gives this unit fewer %s than it reads, so it is silent\n",
                         functionName, what);
    silence(unit);
    unit.mDone = true;
}

} // namespace zelkor::units
