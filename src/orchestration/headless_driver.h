// Renders a block every period on a real-time thread of its own, in place of a device. One thread at a time may start
// and stop it.
#pragma once

#include "core/core_handle.h"
#include "orchestration/headless_pacer.h"

#include <cstdint>
#include <memory>
#include <thread>

namespace zelkor {

class ZuzaraderProcessor;

class HeadlessDriver {
public:
    /// Without a pacer it keeps the system's time.
    HeadlessDriver(ZuzaraderProcessor& processor, std::shared_ptr<HeadlessPacer> pacer);

    /// Does nothing while it runs.
    void start(ZuzaraderCore* core, int32_t sampleRate, int32_t outputChannels);
    /// Returns within one period, or a tenth of a second if that is shorter.
    void stop() { mThread = {}; }

private:
    void run(const std::stop_token& stop, ZuzaraderCore* core, int32_t sampleRate, uint32_t outputChannels);

    ZuzaraderProcessor& mProcessor;
    std::shared_ptr<HeadlessPacer> mPacer;
    std::jthread mThread;
};

} // namespace zelkor
