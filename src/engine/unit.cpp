#include "engine/unit.h"

#include "engine/unit_interface.h"

#include <algorithm>
#include <span>

namespace zelkor::engine {

void ClearUnitOutputs(Unit& unit, int n) {
    // A demand-rate consumer passes a sample position, but such a unit has only one float for each output.
    const int count = std::min(n, unit.mBlockLength);
    for (float* out : std::span(unit.mOutBuf, unit.mNumOutputs))
        std::fill_n(out, count, 0.0f);
}

} // namespace zelkor::engine
