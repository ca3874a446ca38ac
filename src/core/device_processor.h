// What an audio device session calls: the one place where a device's buffers meet the rest of the server.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace zelkor::smoothie {

struct DeviceStartInfo {
    struct Channel {
        std::string name;
        bool active = false;
    };

    std::string typeName;
    std::string deviceName;
    double sampleRate = 0;
    int bufferSize = 0;
    int activeInputs = 0;
    int activeOutputs = 0;
    int inputLatency = 0; ///< Frames.
    int outputLatency = 0;
    std::vector<Channel> outputChannels;
};

struct ProcessContext {
    uint64_t hostTimeNs = 0;    ///< 0: the device gives none.
    double devicePosition = -1; ///< Frames; negative: the device gives none.
    int64_t missedCycles = -1;  ///< The driver's running count; negative: it gives none.
};

class Processor {
public:
    virtual ~Processor() = default;

    /// Before the first callback of each start. It may allocate.
    virtual void aboutToStart(const DeviceStartInfo& info) = 0;

    /// On the device's thread. Any channel may be null.
    virtual void process(std::span<const float* const> inputs, std::span<float* const> outputs, uint32_t frames,
                         const ProcessContext& context) = 0;

    /// After the last callback.
    virtual void stopped() = 0;
};

} // namespace zelkor::smoothie
