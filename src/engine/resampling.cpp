/*
 * Settles the upsampling factor and the block length that a graph runs with. Each request comes
 * from the definition, where a negative number means that one of the graph's controls holds the
 * value. The factor is settled first, because the block length is bounded by the samples that the
 * factor makes of one World block. A request that cannot be met does not fail: it is replaced by a
 * usable value, in most cases with a printed message.
 */
#include "engine/resampling.h"

#include "engine/graph.h"
#include "engine/graph_functions.h"
#include "engine/world_functions.h"

#include <algorithm>
#include <bit>
#include <cmath>

namespace zelkor::engine {
namespace {

int32_t resolveFactor(const Graph& graph) {
    World& world = *graph.mWorld;
    const GraphDef& def = graph.def();

    float factor = def.mResampleFactor;
    // NaN is not below 0, so it passes by here and is caught by the finiteness test.
    if (factor < 0) {
        if (def.mResampleControl >= graph.mControls.size()) {
            World_Print(world, "ERROR: resample control index %d out of range!\n", def.mResampleControl);
            return 1;
        }
        factor = *graph.mControls[def.mResampleControl].mSource;
    }

    // The sign is tested again for the control's value: a negative number there does not point to
    // another control.
    if (!std::isfinite(factor) || factor < 0) {
        World_Print(world, "WARNING: Synth: bad resample factor (%f)\n", factor);
        return 1;
    }
    if (factor < 1) {
        // 0 asks for no resampling and gives 1 without a warning.
        if (factor != 0)
            World_Print(world, "WARNING: Synth: downsampling (%f) not supported (yet)\n", factor);
        return 1;
    }

    const int32_t whole = float_to_int_saturated(factor);
    // Tested before the cap, so a large factor that is no power of two falls back to 1, not to
    // `kMaxUpsampling`.
    if (!std::has_single_bit(static_cast<uint32_t>(whole))) {
        World_Print(world, "WARNING: Synth: upsample factor (%f) not a power of two\n", factor);
        return 1;
    }
    if (whole > kMaxUpsampling)
        World_Print(world, "WARNING: Synth: upsample factor (%f) above %d, using %d\n", static_cast<double>(whole),
                    kMaxUpsampling, kMaxUpsampling);
    return std::min(whole, kMaxUpsampling);
}

int32_t requestedBlockLength(const Graph& graph) {
    World& world = *graph.mWorld;
    const GraphDef& def = graph.def();

    int32_t length = def.mBlockSize;
    if (length < 0) {
        if (def.mBlockSizeControl >= graph.mControls.size()) {
            World_Print(world, "ERROR: block size control index %d out of range!\n", def.mBlockSizeControl);
            return world.mBlockSize;
        }
        length = float_to_int_saturated(*graph.mControls[def.mBlockSizeControl].mSource);
    }

    // The sign test is needed: the lowest int32_t, taken as unsigned, also has a single bit.
    if (length > 0 && std::has_single_bit(static_cast<uint32_t>(length)))
        return length;
    if (length != 0)
        World_Print(world, "WARNING: Synth: block size (%d) not a power of two\n", length);
    return world.mBlockSize;
}

int32_t resolveBlockLength(const Graph& graph, int32_t factor) {
    World& world = *graph.mWorld;
    const int32_t samplesInWorldBlock = world.mBlockSize * factor;
    int32_t length = requestedBlockLength(graph);

    // With a World block of 64 and a factor of 2, a length of 256 gives 128 here and is cut to
    // 128.
    if (length / factor > world.mBlockSize) {
        World_Print(world,
                    "WARNING: Synth: block size (%d) too large for resample factor (%f). Adjusting block size to %d "
                    "samples.\n",
                    length, static_cast<double>(factor), samplesInWorldBlock);
        length = samplesInWorldBlock;
    }

    // Even a definition without wires reads the zero wire and writes the scratch buffer, which are as long as the
    // space.
    const int64_t wires = std::max(graph.def().mNumWireBufs, 1u);
    const int64_t wireSpace = int64_t{world.mBlockSize} * world.mMaxWireBufs;
    if (length > world.mBlockSize && wires * length > wireSpace) {
        const auto fitting = static_cast<int32_t>(wireSpace / wires);
        World_Print(world,
                    "WARNING: Synth: too little wire buffer space for block size (%d) and resample factor (%f). "
                    "Adjusting block size to %d samples. Please increase the number of wire buffers in the Server "
                    "Options to at least %d. \n",
                    length, static_cast<double>(factor), fitting,
                    static_cast<int32_t>(wires * length / world.mBlockSize));
        // This need not divide the World's samples: 4096 floats for 50 wires give 81, which the
        // loop below lowers to 64 when the block has 128 samples.
        length = fitting;
    }

    // Whole passes must cover the World's block.
    while (samplesInWorldBlock % length != 0)
        --length;
    return length;
}

} // namespace

Resampling Graph_ResolveResampling(const Graph& graph) {
    const int32_t factor = resolveFactor(graph);
    return {factor, resolveBlockLength(graph, factor)};
}

} // namespace zelkor::engine
