// Gives each audio output of a definition a wire buffer, sharing buffers between outputs that are not alive together.
#pragma once

#include "engine/graph_def.h"

namespace zelkor::engine {

/// Sets every audio output's `mBufferIndex`, and `mNumWireBufs`. The inputs must have been checked. `scratch` has room
/// for the World's maximum of wire buffers, or for all the outputs if those are fewer. Returns the fault, or null.
const char* GraphDef_ColorWires(GraphDef& def, std::span<int32_t> scratch);

} // namespace zelkor::engine
