// The engine's sizes and switches, and the text of "name=value" lines that carries them. Any thread may parse.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string_view>

namespace zelkor::engine {

struct EngineOptionValues {
    uint32_t numBuffers = 1024;
    uint32_t maxNodes = 1024;
    uint32_t maxGraphDefs = 1024;
    uint32_t maxWireBufs = 64;
    uint32_t numAudioBusChannels = 1024;
    uint32_t numControlBusChannels = 16384;
    uint32_t realTimeMemorySize = 8192; ///< KiB
    uint32_t numRGens = 64;
    uint32_t randomSeed = 0;
    uint32_t loadGraphDefs = 0;
    uint32_t verbosity = 0;
};

struct EngineOptionRow {
    const char* name;
    char shortName; ///< The command-line switch, or 0.
    uint32_t EngineOptionValues::*value;
    uint32_t minimum;
    uint32_t maximum;
    const char* description;

    constexpr uint32_t defaultValue() const { return EngineOptionValues{}.*value; }
};

inline constexpr auto kEngineOptions = [] {
    using V = EngineOptionValues;
    return std::to_array<EngineOptionRow>({
        {"numBuffers", 'b', &V::numBuffers, 1, 65535, "Sample buffers (SndBuf slots)"},
        {"maxNodes", 'n', &V::maxNodes, 1, 4194304, "Nodes (synths and groups) that may exist at once"},
        {"maxGraphDefs", 'd', &V::maxGraphDefs, 1, 4194304, "Synth definitions that may be loaded at once"},
        {"maxWireBufs", 'w', &V::maxWireBufs, 1, 4194304, "Wire buffers for a synth's internal connections"},
        {"numAudioBusChannels", 'a', &V::numAudioBusChannels, 1, 4194304, "Audio bus channels"},
        {"numControlBusChannels", 'c', &V::numControlBusChannels, 1, 16777216, "Control bus channels"},
        {"realTimeMemorySize", 'm', &V::realTimeMemorySize, 1, 4194304, "Real-time memory pool, in KB"},
        {"numRGens", 'r', &V::numRGens, 1, 65536, "Random number generators"},
        {"randomSeed", 0, &V::randomSeed, 0, 2147483647,
         "Seed for the random number generators; 0 seeds from the clock"},
        {"loadGraphDefs", 'D', &V::loadGraphDefs, 0, 1,
         "Load synth definitions from the synthdef directory at boot (1) or not (0)"},
        {"verbosity", 'V', &V::verbosity, 0, 4, "How much the engine prints; 0 is quiet"},
    });
}();

/// Sets `values` to the defaults and then to what the text says, which ends at its first NUL. Stops at the first bad
/// line, answers false and leaves the reason in `message`, NUL-terminated and cut to fit.
bool EngineOptions_Parse(std::string_view text, EngineOptionValues& values, std::span<char> message = {});

} // namespace zelkor::engine
