// Tells the subscribed client, and the log, about the devices and about how a switch or a recovery ended.
#pragma once

#include "orchestration/devices/report_messages.h"
#include "orchestration/devices/switch_result.h"

namespace zelkor {

class DeviceReporter {
public:
    enum class When { always, ifChanged };

    DeviceReporter(DeviceRig& rig, DeviceCatalogue& catalogue) : mRig(rig), mCatalogue(catalogue) {}

    // Callers of these three hold the device lock.

    /// Sends the four reports.
    void reportDevices(When when = When::always);
    /// Also logs the devices, in a form that the program which started us can read. Nothing without a session.
    void logDeviceReport(When when = When::always);
    /// Sends them again if the last ones named a mode that has since been taken back.
    void correctReportedMode();

    void sendSwitchDone(const SwitchResult& result, const SwitchRequest& request) const;
    void sendReopenDone(const SwitchResult& result) const;

private:
    DeviceRig& mRig;
    DeviceCatalogue& mCatalogue;
    DeviceReports lastDeviceReport; ///< The four last sent.
    std::string mLastSentMode;
};

} // namespace zelkor
