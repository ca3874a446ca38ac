/*
 * Gathers the device table, the current device and the user's choices, turns them into finished
 * messages and sends them to the subscribed client. What was last sent is kept, so that a later
 * call can compare against it and stay silent, or notice that the mode it named no longer holds.
 * The logged listing is written from the same catalogue and ends by sending the client's reports.
 */
#include "orchestration/devices/device_reporter.h"

#include "orchestration/engine_parts.h"
#include "zuzarader/base/osc_writer.h"

namespace zelkor {

void DeviceReporter::reportDevices(When when) {
    OscEgress& egress = mRig.engine.egress;
    // Asked first, so that nothing is listed when nobody listens.
    if (!egress.isSubscribed(NotifyEngine))
        return;

    const DeviceTable devices = mCatalogue.listDevices();
    const CurrentDevice current = mCatalogue.currentDevice();
    const DeviceTables tables = buildDeviceTables(devices, current);
    mRig.engineLog("[device-list] outputs=%zu inputs=%zu currentIn='%s' currentOut='%s'", tables.orderedOutputs.size(),
                   tables.orderedInputs.size(), current.inputName.c_str(), current.name.c_str());
    // Leaving here keeps the remembered reports as they were, so the next comparison is still
    // against what the client was really sent.
    if (tables.orderedInputs.empty() && !current.inputName.empty())
        return mRig.engineLog(
            "[device-list] skipping: currentIn set but inputDevices list empty (transient enumeration, "
            "probably mid-swap)");

    DeviceReports reports = buildDeviceReports({devices, current, mCatalogue.listDrivers(), mRig.currentDriverName(),
                                                mRig.choices.requestedDriver, mRig.choices.mode()},
                                               kNrtEgressMaxMessage);
    // The comparison is between whole messages, so a change that none of them shows does not
    // count.
    if (when == When::ifChanged && reports == lastDeviceReport)
        return mRig.engineLog("[device-list] unchanged for clients — not reported");

    // The loop must read the member, as the local reports are emptied by the move.
    lastDeviceReport = std::move(reports);
    mLastSentMode = mRig.choices.mode();
    for (const std::vector<uint8_t>& report : lastDeviceReport)
        egress.sendEngineNotify(report);
}

// The argument governs just the client's reports at the end; the log lines are written either way.
void DeviceReporter::logDeviceReport(When when) {
    if (!mRig.session)
        return;
    const DeviceTable devices = mCatalogue.listDevices();
    const CurrentDevice current = mCatalogue.currentDevice();

    mRig.engineLog("[audio-devices-start]");
    // An entry with two outputs, no input and no annotation reads "Speakers|ALSA|2|0|?".
    for (const DeviceEntry& entry : devices)
        mRig.engineLog("[audio-device-entry] %s|%s|%d|%d|%s", entry.name.c_str(), entry.driver.c_str(),
                       entry.offers.outputs, entry.offers.inputs,
                       entry.annotation.empty() ? "?" : entry.annotation.c_str());
    mRig.engineLog("[audio-device-current] %s|%s|%.0f|%d|%d|%d", current.name.c_str(), current.driver.c_str(),
                   current.format.rate, current.format.bufferSize, current.format.outputs, current.format.inputs);
    mRig.engineLog("[audio-device-mode] %s", mRig.choices.mode().c_str());
    mRig.engineLog("[audio-devices-end]");
    reportDevices(when);
}

// Before the first report the remembered mode is empty, and then there is nothing to correct.
void DeviceReporter::correctReportedMode() {
    if (!mLastSentMode.empty() && mLastSentMode != mRig.choices.mode())
        reportDevices();
}

// The names asked for go along with the result, since the device that opened may bear another
// name.
void DeviceReporter::sendSwitchDone(const SwitchResult& result, const SwitchRequest& request) const {
    mRig.engine.egress.sendEngineNotify(buildSwitchDoneMessage(result, request.output, request.input));
}

void DeviceReporter::sendReopenDone(const SwitchResult& result) const {
    mRig.engine.egress.sendEngineNotify(
        buildReopenDoneMessage(result.ok, result.output, result.rate, result.buffer, result.error));
}

} // namespace zelkor
