/*
 * Turns a notice from the drivers into a fresh look at the device list and, where needed, a switch
 * or a reopening. `handleDeviceChanges` takes the device lock, then compares the list with the
 * last one seen and, through `classifyDeviceChange`, with the preferred devices. A preferred
 * output that is back goes before a current one that has gone, and either ends the pass. Otherwise
 * `checkOpenDevice` may look at the open device's own status.
 */
#include "orchestration/devices/hot_plug.h"

#include "orchestration/devices/swap_scope.h"
#include "orchestration/engine_parts.h"
#include "zuzarader/base/text.h"

namespace zelkor {
namespace {

// The control characters keep neighbouring fields apart, so that different lists do not run
// together into the same text. The order of the entries counts: a list that is merely reordered
// has another signature.
std::string signatureOf(const DeviceTable& devices) {
    std::string signature;
    for (const DeviceEntry& entry : devices)
        signature += formatText("%s\x1f%d\x1f%d\x1f%s\x1e", entry.name.c_str(), entry.offers.outputs,
                                entry.offers.inputs, entry.annotation.c_str());
    return signature;
}

} // namespace

DeviceChangeVerdict classifyDeviceChange(const std::string& preferredOutput, const std::string& preferredInput,
                                         const std::string& currentOutput, int32_t currentInputs, const Names& outputs,
                                         const Names& inputs) {
    // Hands on the preferred spelling, not the one in the list. An empty preference gives an empty
    // result either way.
    const auto ifListed = [](const std::string& name, const Names& names) {
        return listHasMatchingName(names, name) ? name : "";
    };
    DeviceChangeVerdict verdict{.output = ifListed(preferredOutput, outputs),
                                .input = ifListed(preferredInput, inputs)};
    verdict.currentGone = !currentOutput.empty() && !listHasMatchingName(outputs, currentOutput);
    verdict.preferredOutputBack = !verdict.output.empty() && !namesMatch(verdict.output, currentOutput);
    verdict.preferredInputBack = !verdict.input.empty() && currentInputs == 0;
    return verdict;
}

void HotPlug::handleDeviceChanges(uint32_t changes) {
    if (!mRig.engine.status.initialised())
        return;
    const DeviceLock lock = mRig.tryDeviceLock();
    if (!lock) {
        mRig.engineLog("[devices] changed, gate busy for 3 s — looking again");
        // The same bits go back to the lane, so a busy lock delays the notice but does not lose
        // it.
        return mRig.engine.lane.requeueDeviceChanges(changes);
    }
    if (!mRig.session)
        return;

    const DeviceTable devices = mCatalogue.listDevices(changes & uint32_t(smoothie::DeviceChange::devicesChanged));
    const CurrentDevice current = mCatalogue.currentDevice();
    const std::string signature = signatureOf(devices);
    // Stored before the early returns below, so a change that leads to a switch is not taken for a
    // new one at the next notice. The stored signature starts empty: the first list with a device
    // in it counts as changed.
    const bool listChanged = std::exchange(deviceSignature, signature) != signature;
    // Has to come before the verdict, which reads the preferred output that this may replace.
    if (mRig.choices.preferredOutputPending)
        resolvePendingOutput(devices, current);

    const auto [currentGone, preferredOutputBack, addsInput, output, input] = classifyDeviceChange(
        mRig.choices.preferredOutput, mRig.choices.preferredInput, current.name, current.offers.inputs,
        namesOf(devices, Direction::output), namesOf(devices, Direction::input));
    if (preferredOutputBack) {
        mRig.engineLog("[hotplug] preferred output '%s' is here — switching to it (preferred input='%s')",
                       output.c_str(), input.c_str());
        mSwitcher.switchAndSettle({.output = output, .input = input, .transient = true});
        return;
    }
    if (currentGone)
        return mRecovery.reopenBecause(current.name, "has gone from the list");

    if (addsInput) {
        mRig.engineLog("[hotplug] preferred input '%s' is here — adding it", input.c_str());
        mSwitcher.switchAndSettle({.input = input, .transient = true});
    }
    // The order matters: `checkOpenDevice` may reopen the device, and runs only if
    // `followSystemDefault` returned false. The report is left for a changed list on which nothing
    // here has acted.
    if (!mMode.followSystemDefault() && !checkOpenDevice() && listChanged && !addsInput)
        mReporter.logDeviceReport(DeviceReporter::When::ifChanged);
}

void HotPlug::resolvePendingOutput(const DeviceTable& devices, const CurrentDevice& current) {
    std::vector<DeviceAddress> outputs;
    for (const DeviceEntry& entry : devices)
        if (entry.offers.outputs > 0)
            outputs.push_back({entry.driver, entry.name});

    // Without a match the choice stays pending, and the next notice that gets this far tries
    // again.
    if (const DeviceAddress* match = matchOutputByWords(mRig.choices.preferredOutput, current.driver, outputs)) {
        mRig.choices.preferredOutput = match->device;
        mRig.choices.preferredOutputPending = false;
        mRig.engineLog("[hotplug] -H's '%s' found '%s'", match->display().c_str(), match->device.c_str());
    }
}

bool HotPlug::checkOpenDevice() {
    const auto device = mRig.openDevice();
    if (!device || mRig.recoveryInFlight)
        return false;
    const char* name = device->name.c_str();
    const smoothie::DeviceStatus status = mRig.session->deviceStatus();

    if (!status.alive) {
        mRecovery.reopenBecause(device->name, "has stopped where it stands");
        return true;
    }
    if (status.mustReopen) {
        mRig.engineLog("[devices] '%s' cannot carry on as opened — opening it again", name);
        mSwitcher.reopenCurrentOutput(0);
        return true;
    }

    // The reported rate is noted even when it agrees with the engine's. When it differs, it is the
    // measured rate that gets adopted, not the reported one; a measurement of 0 adopts nothing,
    // and the checks below still run.
    if (const int32_t reported = wholeHertz(status.reportedRate); reported > 0) {
        mRig.sessionRate = reported;
        if (reported != mRig.config.sampleRate) {
            mRig.engineLog("[devices] '%s' reports %d Hz; the engine runs at %d Hz", name, reported,
                           mRig.config.sampleRate);
            if (const double measured = measureCallbackRate(mRig); measured != 0) {
                mSwitcher.adoptSessionRate(measured);
                return true;
            }
        }
    }

    // A negative count is passed over, but zero is a real answer: a device opened with 2 inputs
    // that now reports 0 is opened again.
    const auto differs = [](int32_t reported, int32_t opened) { return reported >= 0 && reported != opened; };
    if (differs(status.reportedOutputs, device->offers.outputs) ||
        differs(status.reportedInputs, device->offers.inputs)) {
        mRig.engineLog("[devices] '%s' now has %d out / %d in (opened with %d / %d) — opening it again", name,
                       status.reportedOutputs, status.reportedInputs, device->offers.outputs, device->offers.inputs);
        mSwitcher.reopenCurrentOutput(0);
        return true;
    }

    // Any program may change a sound server's period. That is no reason to lose what is playing.
    if (status.reportedBuffer <= 0 || status.reportedBuffer == device->format.bufferSize)
        return false;
    mRig.engineLog("[devices] '%s' now has a buffer of %d frames (opened with %d) — opening it again", name,
                   status.reportedBuffer, device->format.bufferSize);
    // Asks for the size that the device now reports and keeps the rate: opened with 512 frames and
    // reporting 1024, it is opened again with 1024.
    mSwitcher.switchAndSettle(
        {.output = device->name, .rate = device->format.rate, .buffer = status.reportedBuffer, .transient = true});
    return true;
}

} // namespace zelkor
