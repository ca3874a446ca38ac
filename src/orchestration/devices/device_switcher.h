// Moves the running engine to another device, driver, rate or buffer size while its clients stay connected.
//
// On the device lane. A switch that is refused changes nothing; one that fails goes back to the device from before,
// or else to the default device.
#pragma once

#include "orchestration/devices/device_reporter.h"

namespace zelkor {

class DeviceSwitcher {
public:
    DeviceSwitcher(DeviceRig& rig, DeviceCatalogue& catalogue, DeviceReporter& reporter)
        : mRig(rig), mCatalogue(catalogue), mReporter(reporter) {}

    /// One switch, and then the adoption of the rate at which the system really runs the device.
    SwitchResult switchAndSettle(const SwitchRequest& request);

    /// Switches to the output last chosen on that driver, else to its default. When it has neither, the driver is only
    /// noted for the next switch.
    SwitchResult switchDriver(const std::string& driver);

    /// 0 turns the inputs off; a negative count leaves the number to the device and the count given at start-up.
    SwitchResult enableInputs(int32_t count);

    /// A rebuild on that output, at the nearest rate it offers (0: the current one), and with the input to reopen.
    SwitchResult forceColdSwitch(const std::string& output, double rate);
    SwitchResult reopenCurrentOutput(double rate);

    /// Reopens the output at the rate that someone else runs it at.
    SwitchResult adoptSessionRate(double rate);

private:
    friend class DeviceSwitch;

    /// A rate that a device has just shown it will not run at.
    struct Refusal {
        std::string refusedDevice;
        int32_t refusedRate;
        int64_t refusedAt; ///< Milliseconds.
    };

    std::optional<SwitchResult> answerRefusedRate(const SwitchRequest& request) const;
    SwitchResult switchDriverWithoutSession(const std::string& driver);
    double snapRequestedRate(const std::string& output, double rate);
    SwitchResult unchanged() const;

    DeviceRig& mRig;
    DeviceCatalogue& mCatalogue;
    DeviceReporter& mReporter;
    std::optional<Refusal> mRefusal;
    // Each keeps a switch that is made on behalf of another from starting a third.
    bool adoptingSessionRate = false;
    bool goingBack = false;
};

} // namespace zelkor
