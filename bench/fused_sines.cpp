// The sines workload as one loop over its voices with no synths, units or wires: what the server's sines are measured
// against. It reads the same table with the same kernel, scales by the same constant and sums into the bus in the order
// that the synths run, so its samples are the server's, bit for bit; the benchmark checks that before it times.
#include "stage.h"
#include "units/kit/wavetable.h"

#include <bit>

namespace zelkor::bench {
namespace {

using units::FloatLanes;
using units::kLaneCount;
using units::Phase;

constexpr int kVoices = 1000;
constexpr float kLevel = 0.001f;

/// The frequencies of the voices that `sines` starts, in the order in which the synths run: each new one goes to the
/// head of its group, so the last started runs first.
std::vector<float> frequenciesInRunningOrder(int count) {
    std::vector<float> frequencies(count);
    for (int i = 0; i < count; ++i)
        frequencies[count - 1 - i] = 100 + 3.7f * (i % 1000);
    return frequencies;
}

struct Voice {
    Phase phase;
    Phase step;
};

/// One block of every voice, summed into `bus`.
template <class Table>
[[gnu::always_inline]] inline void renderBlock(const Table& table, std::span<Voice> voices, float* bus) {
    bool first = true;
    for (Voice& voice : voices) {
        units::PhaseLanes phases = units::phaseLanes(voice.phase, voice.step);
        for (int i = 0; i < kBlock; i += kLaneCount) {
            const FloatLanes scaled = table.lanes(voice.phase, voice.step, phases) * kLevel;
            units::storeLanes(bus + i, first ? scaled : units::loadLanes(bus + i) + scaled);
            voice.phase += kLaneCount * voice.step;
            phases += kLaneCount * voice.step;
        }
        first = false;
    }
}

void renderPlain(const units::Wavetable& table, std::span<Voice> voices, float* bus) {
    renderBlock(table, voices, bus);
}

ZELKOR_WIDE_VECTORS void renderWide(std::span<Voice> voices, float* bus) {
    renderBlock(units::SineWavetable(), voices, bus);
}

class FusedSines {
public:
    explicit FusedSines(int count) {
        const double perHertz = units::hzFactor(engine::kSineSize, 1 / double{kSampleRate});
        for (const float frequency : frequenciesInRunningOrder(count))
            mVoices.push_back({0, units::toPhase(frequency * perHertz)});
    }

    /// As the oscillator's kernels do: the wide one reads the sine's first half cycle, the plain one the wavetable.
    void render(float* bus) {
        if (units::gUseWideVectors)
            return renderWide(mVoices, bus);
        renderPlain(units::Wavetable(units::gUnitInterfaceTable.sineWavetable, engine::kSineSize), mVoices, bus);
    }

private:
    std::vector<Voice> mVoices;
};

/// True when the fused loop gives the server's samples for `blocks` blocks.
bool matchesTheServer(int blocks) {
    Stage stage;
    Def def;
    def.out(0, {def.ar("BinaryOpUGen", {def.ar("SinOsc", {def.control("freq", 440), 0}), kLevel}, 1, 2)});
    stage.load(def);
    for (int i = 0; i < kVoices; ++i)
        stage.send("/s_new", def.name, 1000 + i, 0, 0, "freq", 100 + 3.7f * (i % 1000));
    const Channels served = stage.process(blocks * kBlock);

    FusedSines fused(kVoices);
    float bus[kBlock];
    for (int block = 0; block < blocks; ++block) {
        fused.render(bus);
        for (int i = 0; i < kBlock; ++i)
            if (std::bit_cast<uint32_t>(bus[i]) != std::bit_cast<uint32_t>(served[0][block * kBlock + i]))
                return false;
    }
    return true;
}

void fusedSines(benchmark::State& state) {
    if (!matchesTheServer(50))
        return state.SkipWithError("the fused loop does not give the server's samples");
    FusedSines fused(kVoices);
    alignas(64) float bus[kBlock];
    for (auto _ : state) {
        fused.render(bus);
        benchmark::DoNotOptimize(bus);
    }
    state.counters["voice-sample"] = {double{kVoices} * kBlock,
                                      benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert};
}

BENCHMARK(fusedSines);

} // namespace
} // namespace zelkor::bench
