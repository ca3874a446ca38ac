/*
 * Sets the first device choices from the configuration and updates them after a switch, keeping
 * the rate per device apart from the lasting preferences.
 */
#include "orchestration/devices/device_choices.h"

#include "orchestration/engine_config.h"

namespace zelkor {

DeviceChoices::DeviceChoices(const EngineConfig& config)
    : requestedInputs(config.inputChannels), preWirelessRate(config.sampleRate) {
    if (namesAnOutput(config.outputDevice)) {
        preferredOutput = config.outputDevice;
        preferredOutputPending = true;
    }
    if (config.inputChannels != 0 && namesAnInput(config.inputDevice))
        preferredInput = config.inputDevice;
}

void DeviceChoices::rememberChoice(const SwitchRequest& request, double rate, const std::string& driver) {
    constexpr size_t kMostRatesKept = 32;
    const std::string& output = request.output;
    if (!output.empty() && rate > 0) {
        // With 32 devices remembered, a new name empties the whole map first; a known name just
        // gets its new rate.
        if (lastRateByDevice.size() >= kMostRatesKept && !lastRateByDevice.contains(output))
            lastRateByDevice.clear();
        lastRateByDevice[output] = wholeHertz(rate);
    }
    // A transient switch leaves its rate behind but no preference, pin or driver.
    if (request.transient)
        return;

    // An empty input leaves the preference alone, while kNoInput clears it.
    if (!request.input.empty())
        preferredInput = request.input == kNoInput ? "" : request.input;
    if (output.empty())
        return;
    preferredOutput = output;
    preferredOutputPending = false;
    if (!driver.empty()) {
        lastOutputByDriver[driver] = output;
        activeDriver = driver;
        requestedDriver.clear();
    }
}

} // namespace zelkor
