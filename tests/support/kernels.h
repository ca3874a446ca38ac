// Runs a check with the plain kernels and then with the wide ones, where the processor has them, and leaves the
// choice of kernels as the processor's.
#pragma once

#include "platform/cpu.h"
#include "units/kit/define.h"

namespace zelkor::test {

/// Calls `check(wide)` once for each kind of kernel that units pick when they are made.
template <class Check>
void inBothKernels(Check&& check) {
    const bool canWiden = platform::hasWideVectors();
    for (const bool wide : {false, canWiden}) {
        units::gUseWideVectors = wide;
        check(wide);
    }
    units::gUseWideVectors = canWiden;
}

} // namespace zelkor::test
