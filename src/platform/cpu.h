// The one place that knows which vector instructions there are beyond those of every x86-64.
#pragma once

namespace zelkor::platform {

/// Compiles a function, and all that it calls, for 256-bit vectors. Call it only when `hasWideVectors`.
/// Fused multiply-add stays off, so it gives the same bits as its plain twin.
#define ZELKOR_WIDE_VECTORS [[gnu::target("avx2"), gnu::flatten]]

inline bool hasWideVectors() {
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx2");
}

} // namespace zelkor::platform
