// What the core spends on a block in which there is nothing to do.
#include "core/core.h"
#include "units/families.h"
#include "zuzarader/handle/core.h"

#include <benchmark/benchmark.h>

namespace zelkor::bench {
namespace {

constexpr uint32_t kLinkLanes = 16; // as the server reserves them

void emptyBlock(benchmark::State& state) {
    CoreConfig config;
    config.blockFrames = 64;
    config.families = units::allFamilies();
    ZuzaraderCore* core = zuzarader::zuzarader_core_new();
    coreSetLinkLanes(core, kLinkLanes);
    coreInit(core, config);

    uint64_t frame = 0;
    for (auto _ : state) {
        BlockTiming timing{.sampleTime = frame, .wallTime = 6000 + frame / config.sampleRate};
        benchmark::DoNotOptimize(coreProcess(core, timing));
        frame += config.blockFrames;
    }
    state.counters["lanes"] = coreEngineOutputCount(core);
    if (const char* error = coreBringUpError(core))
        state.SkipWithError(error);
    zuzarader_core_shutdown(core);
}

BENCHMARK(emptyBlock);

} // namespace
} // namespace zelkor::bench
