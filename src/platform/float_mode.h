// The processor's handling of denormal numbers, which would make a decaying filter a hundred times slower.
#pragma once

#include <xmmintrin.h>

namespace zelkor::platform {

/// While it lives, the calling thread flushes denormal results to zero and reads denormal operands as zero.
class ScopedFlushToZero {
public:
    ScopedFlushToZero() : mSaved(_mm_getcsr()) {
        if (changesMode())
            _mm_setcsr(mSaved | kFlushBits);
    }
    ~ScopedFlushToZero() {
        if (changesMode())
            _mm_setcsr(mSaved);
    }
    ScopedFlushToZero(const ScopedFlushToZero&) = delete;
    ScopedFlushToZero& operator=(const ScopedFlushToZero&) = delete;

private:
    static constexpr unsigned kFlushBits = 0x8040; // FTZ and DAZ of MXCSR

    bool changesMode() const { return (mSaved & kFlushBits) != kFlushBits; }

    unsigned mSaved;
};

} // namespace zelkor::platform
