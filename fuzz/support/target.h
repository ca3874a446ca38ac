// What every fuzz target defines. One thread calls it all.
#pragma once

#include "support/mutator.h"

#include <cstdio>
#include <cstdlib>

namespace zelkor::fuzz {

/// Hands one input to the code under test, from a fresh state. A fault ends the process.
void run(Bytes input);

/// Sound inputs to start from.
std::vector<Input> seeds();

/// Makes one change, mostly of a kind that leaves the input well-formed.
void mutate(Input& input, Mutator& mutator);

inline void require(bool holds, const char* promise) {
    if (!holds) {
        std::fprintf(stderr, "broken promise: %s\n", promise);
        std::abort();
    }
}

} // namespace zelkor::fuzz
