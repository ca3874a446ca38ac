// An engine to be timed: it runs blocks of 64 frames at 48 kHz and keeps nothing of what it plays or says.
#pragma once

#include "support/engine_rig.h"

#include <benchmark/benchmark.h>

namespace zelkor::bench {

using namespace test;

inline constexpr int kBlock = 64;

class Stage : public EngineRig {
public:
    Stage() : EngineRig({.blockSize = kBlock, .options = "maxNodes=16384\nrealTimeMemorySize=65536"}) {}

    void runBlock() {
        float* const outputs[] = {mLeft, mRight};
        engine::EngineCore_Process(core(), {}, outputs, kBlock, 0);
    }

    /// Times blocks, with `beforeBlock()` ahead of each, and reports the time of one sample of one voice.
    template <class BeforeBlock>
    void time(benchmark::State& state, int voices, BeforeBlock beforeBlock) {
        constexpr int kWarmUpBlocks = 200; // long enough to fill the delay lines
        const auto step = [&] {
            beforeBlock();
            runBlock();
        };
        for (int block = 0; block < kWarmUpBlocks; ++block)
            step();
        for (auto _ : state)
            step();
        using benchmark::Counter;
        state.counters["voice-sample"] = {double(voices) * kBlock,
                                          Counter::kIsIterationInvariantRate | Counter::kInvert};
    }

    void time(benchmark::State& state, int voices) {
        time(state, voices, [] {});
    }

    bool isSilent() const { return !(peak(mLeft) > 0); }

private:
    float mLeft[kBlock]{};
    float mRight[kBlock]{};
};

} // namespace zelkor::bench
