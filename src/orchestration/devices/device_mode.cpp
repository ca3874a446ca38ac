/*
 * Moves the engine between a pinned output and the system's default, and decides when a changed
 * default is to be followed. A pinned output, and a default that is not wireless, go through the
 * switcher; a wireless or unnamed default is opened directly on the session, after which the
 * configuration is brought in line with what was opened. followSystemDefault remembers the last
 * default seen and the last one that failed, so repeated device changes don't repeat a hopeless
 * attempt. The choices it reads are those that setDeviceMode has written.
 */
#include "orchestration/devices/device_mode.h"

#include "orchestration/engine_parts.h"

namespace zelkor {

using smoothie::OpenRequest;

std::string DeviceMode::setDeviceMode(const std::string& mode) {
    DeviceChoices& choices = mRig.choices;
    // The former pin is kept, to be put back if the switch below fails.
    const std::string before = std::exchange(choices.pinnedOutput, mode == "system" ? "" : mode);
    choices.preferredOutput = choices.pinnedOutput;
    choices.preferredOutputPending = false;
    // Before initialisation only the choice is stored and no device is touched.
    if (!mRig.engine.status.initialised())
        return {};

    if (choices.pinnedOutput.empty()) {
        mRig.engineLog("[device-setup] switching to system default");
        return switchToSystemDefault();
    }
    const std::string error = switchToPinnedOutput();
    if (!error.empty())
        choices.pinnedOutput = before;
    mReporter.logDeviceReport();
    return error;
}

std::string DeviceMode::switchToPinnedOutput() {
    const std::string& output = mRig.choices.pinnedOutput;
    const double rate = mCatalogue.currentDevice().format.rate;
    // The rate is checked before any switch starts, so a refusal leaves the playing device as it
    // is. Without an open device the rate is 0 and there is nothing to check.
    if (rate > 0 && !listsRate(mCatalogue.deviceRates(output, Direction::output), rate)) {
        mRig.engineLog("[device-setup] rejecting mode switch to %s: current rate %.0f not supported — restart required",
                       output.c_str(), rate);
        return "device requires different sample rate — restart required";
    }
    return mSwitcher.switchAndSettle({.output = output}).failure();
}

std::string DeviceMode::switchToSystemDefault() {
    if (!mRig.session)
        return {};
    const DeviceCatalogue::SystemDefault target = mCatalogue.systemDefaultOutput();
    if (target.wireless)
        mRig.engineLog("[device-setup] system default '%s' is wireless; its driver opens it", target.name.c_str());
    if (target.name.empty() || target.wireless)
        return initSystemMode();

    // The switch names the input of the current request so that it is carried along, unless inputs
    // are off.
    const std::optional<OpenRequest>& current = mRig.session->currentRequest();
    const std::string input = current && mRig.config.inputChannels > 0 ? current->input : "";
    // It is marked transient because rememberChoice would otherwise store the default as the
    // preferred output, and followSystemDefault follows only while there is none.
    return mSwitcher.switchAndSettle({.output = target.name, .input = input, .transient = true}).failure();
}

std::string DeviceMode::initSystemMode() {
    const SwapMark mark(mRig);
    AudioSources& sources = mRig.engine.sources;
    // Copied before anything is reopened, since it is the way back if the default can't be opened.
    const std::optional<OpenRequest> previous = mRig.session->currentRequest();

    if (const std::string error = reopenOnSystemDefault(); !error.empty()) {
        mRig.engineLog("[device-setup] system mode init failed: %s", error.c_str());
        if (previous) {
            if (const std::string again = mRig.session->open(*previous); again.empty())
                mRig.engineLog("[device-setup] back on '%s'", previous->output.c_str());
            else
                mRig.engineLog("[device-setup] could not go back to '%s': %s", previous->output.c_str(), again.c_str());
        }
        // The source is restarted whether or not the previous device came back, and the caller
        // gets the first error in both cases.
        sources.stopAudioSource();
        sources.startAudioSource();
        return error;
    }

    const CurrentDevice device = mCatalogue.currentDevice();
    const double rate = device.format.rate;
    mRig.config.outputChannels = device.format.outputs;
    mRig.config.inputChannels = device.format.inputs;
    // With 48000 configured and a device running at 44100, the switcher does a cold swap at 44100.
    // At equal rates a source is started only if there is none, and one that exists is left alone.
    if (rate > 0 && wholeHertz(rate) != mRig.config.sampleRate) {
        mRig.engineLog("[device-setup] system default has different rate (%d -> %.0f Hz) — performing cold swap",
                       mRig.config.sampleRate, rate);
        mSwitcher.switchAndSettle({.output = device.name, .rate = rate, .forceCold = true, .transient = true});
    } else if (sources.kind() == AudioSourceKind::none) {
        mRig.engineLog("[device-setup] playing on '%s'", device.name.c_str());
        sources.startAudioSource();
    }
    mReporter.logDeviceReport();
    return {};
}

std::string DeviceMode::reopenOnSystemDefault() {
    smoothie::DeviceSession& session = *mRig.session;
    std::string driver = session.currentDriverName();
    // The current driver is preferred; others are searched only if it has no default output,
    // because that search may rescan them.
    if (session.defaultDeviceName(driver, Direction::output).empty()) {
        if (const std::string other = mCatalogue.driverWithDefaultOutput(); !other.empty() && other != driver) {
            mRig.engineLog("[device-setup] system default requested from %s, which has none — using %s's",
                           driver.c_str(), other.c_str());
            driver = other;
        }
    }
    // No input and two outputs are requested, in the format that the request starts out with. This
    // first open shows that the device works before the engine's own format is tried.
    if (const std::string error = mCatalogue.openDefaultDevices(0, 2, driver); !error.empty())
        return error;

    const auto device = session.snapshot();
    if (!device)
        return "the default device closed as it opened";
    const OpenRequest working = *session.currentRequest();
    if (session.probe(device->driver, device->name).wireless)
        return keepWirelessFormat(*device, working);

    // The engine's former rate and buffer size are tried on top of the request that just worked.
    // If the device refuses them, the working request is opened again, and its error, if any, is
    // the result.
    OpenRequest asBefore = working;
    asBefore.format.rate = mRig.config.sampleRate;
    asBefore.format.bufferSize = mRig.config.hardwareBufferSize;
    return session.open(asBefore).empty() ? "" : session.open(working);
}

// A wireless link has negotiated its format, and is only moved to a rate that it offers itself.
std::string DeviceMode::keepWirelessFormat(const smoothie::DeviceSnapshot& device, const OpenRequest& working) {
    const int32_t previousRate = mRig.config.sampleRate;
    // Two conditions have to hold: the device lists the engine's rate, and the working request
    // doesn't already carry it. A headset that offers 16000 alone is therefore not pushed to
    // 48000.
    if (listsRate(device.offers.rates, previousRate) && wholeHertz(working.format.rate) != previousRate) {
        OpenRequest asBefore = working;
        asBefore.format.rate = previousRate;
        const std::string error = mRig.session->open(asBefore);
        if (error.empty()) {
            mRig.engineLog("[device-setup] reinit: wireless device supports prev rate %d — forcing it (was %.0f)",
                           previousRate, working.format.rate);
            return {};
        }
        mRig.engineLog("[device-setup] reinit: reopening at prev rate %d failed on wireless (%s), keeping negotiated",
                       previousRate, error.c_str());
    }
    mRig.engineLog(
        "[device-setup] reinit: keeping the negotiated rate=%.0f buf=%d for wireless device (prev rate=%d buf=%d)",
        device.format.rate, device.format.bufferSize, previousRate, mRig.config.hardwareBufferSize);
    // After a failed attempt at the previous rate this brings the device back. Its text is the
    // result of the whole reopening.
    return mRig.session->open(working);
}

bool DeviceMode::followSystemDefault() {
    const auto [name, wireless, isVirtual] = mCatalogue.systemDefaultOutput();
    // A device opened for its input alone plays nothing, whatever it is called.
    const auto device = mRig.openDevice();
    const std::string current = device && device->format.outputs > 0 ? device->name : "";
    // The last default seen is updated on every call, also on those that return early. `moved`
    // limits the message below to one for each change.
    const bool moved = std::exchange(lastSeenDefault, name) != name;
    const bool elsewhere = !name.empty() && name != current;
    // If B fails, it is stored and skipped for as long as B stays the default. Once the default is
    // C, or B is what plays, the mark is cleared, and B may be tried again later.
    if (!elsewhere || name != failedDefault)
        failedDefault.clear();
    if (!elsewhere || mRig.recoveryInFlight)
        return false;

    const DeviceChoices& choices = mRig.choices;
    // Either text being set is enough to hold the engine where it is; the preferred output is
    // looked at first.
    const std::string& pinned = choices.preferredOutput.empty() ? choices.pinnedOutput : choices.preferredOutput;
    if (!shouldFollowDefault(name, current, isVirtual, pinned)) {
        if (moved)
            mRig.engineLog(
                "[device-setup] system default is '%s' (virtual=%d, pinned='%s'); not following (staying on '%s')",
                name.c_str(), isVirtual, pinned.c_str(), current.c_str());
        return false;
    }
    if (name == failedDefault)
        return false;

    mRig.engineLog("[device-setup] system default output is now '%s' — following (was '%s')", name.c_str(),
                   current.c_str());
    if (const std::string error = switchToSystemDefault(); !error.empty()) {
        failedDefault = name;
        mRig.engineLog("[device-setup] could not open the default '%s' (%s) — trying again when the default moves",
                       name.c_str(), error.c_str());
    }
    return true;
}

} // namespace zelkor
