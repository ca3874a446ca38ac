// A definition may ask for a block length of its own and for a multiple of the World's sample rate.
#pragma once

#include <cstdint>

namespace zelkor::engine {

struct Graph;

struct Resampling {
    int32_t factor;      ///< A power of two, at most `kMaxUpsampling`.
    int32_t blockLength; ///< Divides the World's block size times `factor`, and fits the wire space.
};

/// What a synth, whose controls are set, gets of its definition's wishes. A wish that cannot be met gets a log line.
Resampling Graph_ResolveResampling(const Graph& graph);

} // namespace zelkor::engine
