#include "orchestration/devices/device_reporter.h"

#include "orchestration/engine_parts.h"
#include "zuzarader/base/osc_writer.h"

namespace zelkor {

void DeviceReporter::reportDevices(When when) {
    OscEgress& egress = mRig.engine.egress;
    if (!egress.isSubscribed(NotifyEngine))
        return;

    const DeviceTable devices = mCatalogue.listDevices();
    const CurrentDevice current = mCatalogue.currentDevice();
    const DeviceTables tables = buildDeviceTables(devices, current);
    mRig.log("[device-list] outputs=%zu inputs=%zu currentIn='%s' currentOut='%s'", tables.orderedOutputs.size(),
             tables.orderedInputs.size(), current.inputName.c_str(), current.name.c_str());
    if (tables.orderedInputs.empty() && !current.inputName.empty())
        return mRig.log("[device-list] skipping: currentIn set but inputDevices list empty (transient enumeration, "
                        "probably mid-swap)");

    DeviceReports reports = buildDeviceReports({devices, current, mCatalogue.listDrivers(), mRig.currentDriverName(),
                                                mRig.choices.requestedDriver, mRig.choices.mode()},
                                               kNrtEgressMaxMessage);
    if (when == When::ifChanged && reports == mLastSent)
        return mRig.log("[device-list] unchanged for clients — not reported");

    mLastSent = std::move(reports);
    mLastSentMode = mRig.choices.mode();
    for (const std::vector<uint8_t>& report : mLastSent)
        egress.sendEngineNotify(report);
}

void DeviceReporter::logDeviceReport(When when) {
    if (!mRig.session)
        return;
    const DeviceTable devices = mCatalogue.listDevices();
    const CurrentDevice current = mCatalogue.currentDevice();

    mRig.log("[audio-devices-start]");
    for (const DeviceEntry& entry : devices)
        mRig.log("[audio-device-entry] %s|%s|%d|%d|%s", entry.name.c_str(), entry.driver.c_str(), entry.offers.outputs,
                 entry.offers.inputs, entry.annotation.empty() ? "?" : entry.annotation.c_str());
    mRig.log("[audio-device-current] %s|%s|%.0f|%d|%d|%d", current.name.c_str(), current.driver.c_str(),
             current.format.rate, current.format.bufferSize, current.format.outputs, current.format.inputs);
    mRig.log("[audio-device-mode] %s", mRig.choices.mode().c_str());
    mRig.log("[audio-devices-end]");
    reportDevices(when);
}

void DeviceReporter::correctReportedMode() {
    if (!mLastSentMode.empty() && mLastSentMode != mRig.choices.mode())
        reportDevices();
}

void DeviceReporter::sendSwitchDone(const SwitchResult& result, const SwitchRequest& request) const {
    mRig.engine.egress.sendEngineNotify(buildOscMessage("/zuzarader/devices/switch.done", int32_t(result.ok),
                                                        request.output, request.input, result.output, result.input,
                                                        result.error, int32_t(result.inputDropped), result.inputError,
                                                        wholeHertz(result.rate), result.buffer));
}

void DeviceReporter::sendReopenDone(const SwitchResult& result) const {
    mRig.engine.egress.sendEngineNotify(buildOscMessage("/zuzarader/devices/reopen.done", int32_t(result.ok),
                                                        result.output, float(result.rate), result.buffer,
                                                        result.error));
}

} // namespace zelkor
