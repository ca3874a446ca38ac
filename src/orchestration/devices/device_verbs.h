// The verbs under "/zuzarader/devices/", "/zuzarader/drivers/" and "/zuzarader/inputs/".
//
// They arrive on the control drain, which never waits for a device: all that needs one is answered from the device
// lane.
#pragma once

#include "core/osc_message.h"
#include "orchestration/devices/device_side.h"

namespace zelkor {

class DeviceVerbs {
public:
    /// Joins the engine's verbs, before the drain starts.
    explicit DeviceVerbs(DeviceSide& devices);

private:
    void listDevices(int32_t source, OscArguments);
    void currentDevice(int32_t source, OscArguments);
    void switchDevice(int32_t source, OscArguments arguments);
    void reopen(int32_t source, OscArguments);
    void report(int32_t source, OscArguments);
    void setMode(int32_t source, OscArguments arguments);
    void listDrivers(int32_t source, OscArguments);
    void switchDriver(int32_t source, OscArguments arguments);
    void enableInputs(int32_t source, OscArguments arguments);

    // The jobs of the two lists, on the device lane.
    void replyDeviceList(int32_t source);
    void replyDriverList(int32_t source);

    void switchAtOnce(const SwitchRequest& request, uint64_t number);
    void finishSwitch(SwitchResult result, const SwitchRequest& request);

    /// Runs the job on the device lane, with the device lock held.
    void onLane(std::function<void()> job);
    void reply(int32_t source, const std::vector<uint8_t>& message) const;

    DeviceSide& mDevices;
    uint64_t mSwitchRequests = 0;
};

} // namespace zelkor
