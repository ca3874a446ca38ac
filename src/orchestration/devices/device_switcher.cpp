/*
 * Carries out device switches on the running engine and settles what follows from them. The
 * driver, input and reopen calls first work out which output, input and rate to ask for; when
 * something has to be opened, they end in switchAndSettle, which runs one DeviceSwitch. If that
 * attempt finds the device run at another rate, adoptSessionRate reopens it through the same path
 * and, on success, leaves a refusal behind. Later switches check that refusal first, so a repeated
 * request for the refused rate is answered without touching the device.
 */
#include "orchestration/devices/device_switcher.h"

#include "orchestration/config_clock.h"
#include "orchestration/devices/device_switch.h"
#include "orchestration/engine_parts.h"

namespace zelkor {
namespace {

// How long a refusal answers repeated requests. The age has to stay below it: at 9999 ms the old
// answer still stands, at 10000 ms the device is tried again.
constexpr int64_t kRefusalLifeMs = 10000;

} // namespace

SwitchResult DeviceSwitcher::switchAndSettle(const SwitchRequest& request) {
    if (const auto answer = answerRefusedRate(request))
        return *answer;

    // Lives until the end of the call, because the rate it found is read from it after the switch
    // is over.
    DeviceSwitch attempt(*this, request);
    const SwitchResult result = attempt.switchDevice();
    if (attempt.pendingSessionRate() == 0)
        return result;
    // A pending rate is adopted even when the switch itself failed, since some device may be open
    // by then. The caller still gets that failure: the adopted result replaces the first one only
    // when both went well.
    const SwitchResult adopted = adoptSessionRate(attempt.pendingSessionRate());
    return result.ok && adopted.ok ? adopted : result;
}

// A client that sees the rate change may well ask for its own again, and the two would go round for ever.
std::optional<SwitchResult> DeviceSwitcher::answerRefusedRate(const SwitchRequest& request) const {
    // Only a bare request for the refused rate is answered from memory. A buffer size, an input, a
    // cold switch or a reopen asks for more than the rate and goes through. The reopen made by
    // adoptSessionRate therefore passes as well, even while an older refusal is still fresh.
    if (!mRefusal || request.forceCold || request.reopen || request.buffer != 0 || !request.input.empty() ||
        wholeHertz(request.rate) != mRefusal->refusedRate ||
        nowMillis(mRig.config) - mRefusal->refusedAt >= kRefusalLifeMs)
        return std::nullopt;
    // The refusal holds for one device, so it counts only while that device is still the open one
    // and the request names it or names no output.
    const auto device = mRig.openDevice();
    if (!device || !namesMatch(mRefusal->refusedDevice, device->name) ||
        !(request.output.empty() || namesMatch(request.output, device->name)))
        return std::nullopt;

    mRig.engineLog("[device-setup] '%s' refused %d Hz a moment ago (it is run at %.0f Hz elsewhere): not opened again",
                   device->name.c_str(), mRefusal->refusedRate, device->format.rate);
    const SwitchResult kept{
        .ok = true, .output = device->name, .rate = device->format.rate, .buffer = device->format.bufferSize};
    // Both events are sent although nothing was opened, so a listener that waits for the end of a
    // switch sees one, with the rate that really applies.
    mRig.engine.hooks.swapEvent("swap:start", kept);
    mRig.engine.hooks.swapEvent("swap:complete", kept);
    return kept;
}

// With no session there is no device to open, so the driver name is merely handed back in the
// result. What can change is the rate, which comes from the hook.
SwitchResult DeviceSwitcher::switchDriverWithoutSession(const std::string& driver) {
    const auto& query = mRig.engine.hooks.driverRateQuery;
    if (!query)
        return SwitchResult::of("no audio device in headless mode");
    const double rate = query();
    // Compared in whole hertz, so a fraction in the queried rate does not cause a switch.
    if (wholeHertz(rate) != wholeHertz(mRig.config.sampleRate))
        return switchAndSettle({.rate = rate});
    const SwitchResult kept{.ok = true, .output = driver, .rate = rate, .buffer = mRig.config.hardwareBufferSize};
    mRig.engine.hooks.swapEvent("swap:start", kept);
    mRig.engine.hooks.swapEvent("swap:complete", kept);
    return kept;
}

SwitchResult DeviceSwitcher::switchDriver(const std::string& driver) {
    if (!mRig.session)
        return switchDriverWithoutSession(driver);
    if (!mRig.session->hasDriver(driver))
        return SwitchResult::of("No such driver: " + driver);

    // The output last chosen on this driver wins over its default, and this holds for ASIO too.
    // The driver is noted before the switch starts, so the switch already finds it in the choices.
    DeviceChoices& choices = mRig.choices;
    if (const auto saved = choices.lastOutputByDriver.find(driver); saved != choices.lastOutputByDriver.end()) {
        choices.requestedDriver = driver;
        mRig.engineLog("[device-setup] switchDriver('%s'): delegating to switchDevice('%s') (saved preference)",
                       driver.c_str(), saved->second.c_str());
        return switchAndSettle({.output = saved->second});
    }
    if (driver != kAsioDriver) {
        mCatalogue.rescan(driver);
        const std::string output = mCatalogue.usableDefaultDevice(driver, Direction::output);
        // Nothing would change, so the answer says so, and the tables go on naming the driver that plays.
        if (output.empty())
            return SwitchResult::of(driver + " has no output device to open; the audio stays on " +
                                    mRig.currentDriverName());
        choices.requestedDriver = driver;
        mRig.engineLog("[device-setup] switchDriver('%s'): no saved pref, auto-selecting default '%s'", driver.c_str(),
                       output.c_str());
        return switchAndSettle({.output = output});
    }
    // Reached only for ASIO without a saved output. No default is picked for it: the result is ok
    // with intentRecorded set, and the audio stays on the present device until a switch names one.
    choices.requestedDriver = driver;
    mRig.engineLog("[device-setup] switchDriver('%s'): intent recorded, no device opened — caller must follow with "
                   "switchDevice",
                   driver.c_str());
    const SwitchResult recorded{.ok = true, .output = driver, .intentRecorded = true};
    mRig.engine.hooks.swapEvent("swap:complete", recorded);
    return recorded;
}

SwitchResult DeviceSwitcher::enableInputs(int32_t count) {
    const char* source = "disable";
    std::string input;
    // Any count but 0 needs a device to take its channels from: first the remembered input, then
    // the system's default on the current driver. The count is then resolved to a real number, so
    // a negative one never reaches the comparison or the stored setting below.
    if (count != 0) {
        input = mRig.choices.mLastInputDeviceName;
        source = input.empty() ? "none" : "mLastInputDeviceName";
        const std::string driver = mRig.currentDriverName();
        if (input.empty() && mRig.session) {
            input = mRig.session->defaultDeviceName(driver, Direction::input);
            source = input.empty() ? source : "the system default input";
        }
        count = inputChannelCount(count, mRig.choices.requestedInputs,
                                  mCatalogue.deviceChannelCount(input, Direction::input, driver));
    }

    const int32_t before = mRig.config.inputChannels;
    if (count == before)
        return unchanged();
    if (const auto device = mRig.openDevice(); count == 0 && device && device->driver == kAsioDriver) {
        mRig.engineLog("[enable-inputs] refusing disable on ASIO (would crash the driver)");
        return SwitchResult::of("Cannot disable input on ASIO — ASIO drivers are full-duplex by spec. Switch driver to "
                                "Windows Audio / DirectSound to run output-only.");
    }

    // Stored before the switch, so that the switch works with the new count, and put back if it
    // fails; otherwise the config would claim channels that were never opened.
    mRig.storeInputs(count);
    mRig.engineLog("[enable-inputs] resolved input='%s' (source=%s) channels=%d", input.c_str(), source, count);
    // Off is sent as kNoInput, not as an empty name, which stands for no wish about the input.
    const SwitchResult result =
        switchAndSettle({.input = count == 0 ? std::string(kNoInput) : input, .forceCold = true});
    if (!result.ok)
        mRig.storeInputs(before);
    return result;
}

SwitchResult DeviceSwitcher::unchanged() const {
    return {.ok = true, .rate = double(mRig.config.sampleRate), .buffer = mRig.config.hardwareBufferSize};
}

SwitchResult DeviceSwitcher::forceColdSwitch(const std::string& output, double rate) {
    rate = snapRequestedRate(output, rate);
    const std::string input = mCatalogue.inputToReopen();
    mRig.engineLog("[reopen] forceCold switch out='%s' in='%s' mode='%s' rate=%.0f", output.c_str(), input.c_str(),
                   mRig.choices.mode().c_str(), rate);
    // The engine is rebuilt only when the rate, the channel counts or the driver change: a device that comes back as it
    // was finds what played on it still there.
    return switchAndSettle({.output = output, .input = input, .rate = rate, .transient = true, .reopen = true});
}

double DeviceSwitcher::snapRequestedRate(const std::string& output, double rate) {
    // 0 or less means that no rate was asked for, and passes through untouched.
    if (rate <= 0)
        return rate;
    const std::vector<double> rates = mCatalogue.deviceRates(output, Direction::output);
    // Text for the log only. With 44100 and 48000 on offer it becomes "44100, 48000"; starting
    // from "" keeps a comma from the front.
    std::string offered = rates.empty() ? "nothing" : "";
    for (const double each : rates)
        offered += (offered.empty() ? "" : ", ") + std::to_string(wholeHertz(each));

    const double nearest = nearestRate(rates, rate);
    // No nearest rate was found, so the device is asked for the original one and left to accept or
    // reject it.
    if (nearest == 0) {
        mRig.engineLog("[reopen] requesting %.0f Hz (device advertises: %s)", rate, offered.c_str());
        return rate;
    }
    mRig.engineLog("[reopen] requested %.0f Hz snaps to %.0f Hz (device advertises: %s)", rate, nearest,
                   offered.c_str());
    return nearest;
}

SwitchResult DeviceSwitcher::reopenCurrentOutput(double rate) {
    if (!mRig.session)
        return SwitchResult::of(kNoDevicesHeadless);
    if (!mRig.session->isOpen())
        return SwitchResult::of("no current output device to reopen");
    return forceColdSwitch(mRig.openDeviceName(), rate);
}

SwitchResult DeviceSwitcher::adoptSessionRate(double rate) {
    ZuzaraderProcessor& processor = mRig.engine.processor;
    const std::string name = mRig.openDeviceName("audio device");
    // Read before the reopen, because a successful one moves the engine to another rate, while the
    // log line and the refusal below need the old one.
    const int32_t asked = processor.startRate();
    mRig.engineLog(
        "[device-setup] '%s' is run at %.0f Hz by another app or the system, not the %d Hz the engine asked for. "
        "Nothing has been played on it yet: opening it again at %.0f Hz.",
        name.c_str(), rate, asked, rate);

    // The reopen comes back into switchAndSettle. The flag is up for exactly that call and has to
    // be lowered before the result is looked at, whether or not it succeeded.
    adoptingSessionRate = true;
    const SwitchResult result = reopenCurrentOutput(rate);
    adoptingSessionRate = false;
    if (processor.fadeOutDone())
        processor.resetTiming();

    if (result.ok) {
        mRig.engineLog(
            "[device-setup] session rate is now %.0f Hz (the rate the device is run at elsewhere; the engine had "
            "opened it at %d Hz)",
            result.rate, asked);
        // Noted only once the other rate is in use. If 48000 Hz was asked for and the device now
        // runs at 44100 Hz, a plain request for 48000 Hz within the next ten seconds is answered
        // with 44100 Hz.
        mRefusal = {name, asked, nowMillis(mRig.config)};
    }
    return result;
}

} // namespace zelkor
