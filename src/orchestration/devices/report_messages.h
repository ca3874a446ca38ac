// The four messages that tell a client what the machine has and what the engine plays on. Pure functions.
#pragma once

#include "orchestration/devices/device_catalogue.h"
#include "orchestration/devices/switch_result.h"
#include "zuzarader/base/osc_writer.h"

#include <array>

namespace zelkor {

struct ReportFacts {
    DeviceTable devices;
    CurrentDevice current;
    Names drivers;
    std::string currentDriver;
    std::string requestedDriver;
    std::string mode;
};

/// The devices that a client may choose from.
struct DeviceTables {
    bool soundServer = false; ///< Some device is played through a sound server's own driver, or its ALSA device.
    DeviceTable outputs;
    DeviceTable inputs; ///< None while the current output only runs on its own.
    // Those of the current device's driver first, and each name once.
    DeviceTable orderedOutputs;
    DeviceTable orderedInputs;
};

DeviceTables buildDeviceTables(const DeviceTable& devices, const CurrentDevice& current);

/// "/zuzarader/device-table", "/zuzarader/devices", "/zuzarader/input-devices" and "/zuzarader/info".
using DeviceReports = std::array<std::vector<uint8_t>, 4>;

/// Where a message would be longer than `limit` bytes, the last devices that are not in use are left out.
DeviceReports buildDeviceReports(ReportFacts facts, size_t limit);

/// "/zuzarader/devices/switch.done", with the devices that were asked for beside those in use.
BuiltOscMessage buildSwitchDoneMessage(const SwitchResult& result, const std::string& requestedOutput,
                                       const std::string& requestedInput);
/// "/zuzarader/devices/reopen.done".
BuiltOscMessage buildReopenDoneMessage(bool ok, const std::string& device, double rate, int32_t buffer,
                                       const std::string& error);

} // namespace zelkor
