/*
 * Carries out one device switch per object, from the user's request to the event that announces
 * its end. The request's names are settled and checked, a plan is made from it and the current
 * state, the device is opened, and the core is then reconfigured in place or rebuilt. The steps
 * pass their findings on through members such as the plan, the previous request and the result, so
 * their order is fixed. The device lock is held throughout, and a switch or recovery nested on the
 * same thread can take it again because it is recursive. A failed opening goes back to the
 * previous device, and a silent one may start a second switch to it.
 */
#include "orchestration/devices/device_switch.h"

#include "core/shared_memory/arena.h"
#include "orchestration/engine_parts.h"

#include <cmath>

namespace zelkor {

using smoothie::OpenRequest;

namespace {

constexpr int32_t kSafeBuffer = 128;

/// A scope shows what is being heard, so its ring must hold the output's latency on top of a quarter of a second.
bool tapRingCovers(uint32_t ringFrames, int32_t latency, double rate) {
    // With a ring of 16384 frames at 48000 Hz, a latency of 512 needs 12000 + 512 + 2048 = 14560
    // frames and fits; a latency of 2400 needs 16448 and does not. The last term is a margin of a
    // quarter of the ring, at most 2048 frames.
    return ringFrames >= rate / 4 + latency + std::min(ringFrames / 4, 2048u);
}

} // namespace

// The request is held by value because later steps rewrite its names.
DeviceSwitch::DeviceSwitch(DeviceSwitcher& switcher, SwitchRequest request)
    : mSwitcher(switcher),
      mRig(switcher.mRig),
      mCatalogue(switcher.mCatalogue),
      mConfig(mRig.config),
      mChoices(mRig.choices),
      mRequest(std::move(request)) {}

SwitchResult DeviceSwitch::switchDevice() {
    // Does not wait: a switch that meets another thread's device work is refused at once.
    const DeviceLock lock(mRig.deviceLock, std::try_to_lock);
    if (!lock)
        return refuse(kSwapInProgress);

    // Names are settled first, since the comparisons that follow test for equality.
    useListedNames();
    pairInputWithOutput();
    if (changesNothing()) {
        // Choosing the device that is already open is still recorded as the user's choice.
        mChoices.rememberChoice(mRequest, mConfig.sampleRate, mRig.currentDriverName());
        mResult = mSwitcher.unchanged();
        mResult.output = mRequest.output;
        return mResult;
    }
    if (const std::string error = checkInputPairing(); !error.empty()) {
        mRig.engineLog("[switchDevice] %s", error.c_str());
        return {.error = error};
    }
    if (const std::string error = checkRequest(); !error.empty())
        return refuse(error);

    const SwapMark mark(mRig);
    plan();
    if (!mPlan.error.empty())
        return refuse(mPlan.error);
    announcePlan();

    mResult.output = mRequest.output;
    mRig.engine.hooks.swapEvent("swap:start", mResult);
    // The engine is rebuilt only once the device is open: a device that does not open leaves it as it was.
    SwapScope scope(mRig, false);
    // A failed opening ends here, before the cold promotion, so failToOpen decides for itself
    // whether the core must be rebuilt.
    if (const std::string error = openDevice(); !error.empty()) {
        failToOpen(scope, error);
        return mResult;
    }
    if (mPlan.cold)
        scope.promoteToCold();
    restartOrReconfigure(scope);
    finish(scope);
    // Sound is expected just from a source that the device drives. With another source there is no
    // callback to wait for, and the switch counts as done.
    if (mOutcome.started || mRig.engine.sources.kind() != AudioSourceKind::deviceCallback)
        succeed();
    else
        failWithoutAudio();
    return mResult;
}

// ---- Before anything changes.

void DeviceSwitch::useListedNames() {
    // A request for "Speakers" when just "Speakers (2)" is listed becomes "Speakers (2)". An
    // unlisted name stays as it is and is refused later by checkRequest.
    const Names names = namesOf(mCatalogue.listDevices());
    mRequest.output = canonicalDeviceName(mRequest.output, names);
    mRequest.input = canonicalDeviceName(mRequest.input, names);
}

// An input on its own plays nothing, and nothing would notice that it does not: while no output is open, an input is
// opened only together with one, the preferred output or else the system's default.
void DeviceSwitch::pairInputWithOutput() {
    // A request that names neither device gets past this too, and is then given an output.
    if (!mRig.session || !mRequest.output.empty() || mRequest.input == kNoInput || mConfig.inputChannels < 1)
        return;
    if (const auto device = mRig.openDevice(); device && device->format.outputs > 0)
        return;
    const std::string driver = mRig.currentDriverName();
    // The candidates are the preferred output, the pinned one if the current driver lists it, and
    // the usable default. If all three are empty, the request goes on without an output.
    std::string output = mCatalogue.findPreferredOutput();
    if (output.empty())
        output = resolveNameInList(mChoices.pinnedOutput, mRig.session->deviceNames(driver, Direction::output));
    if (output.empty())
        output = mCatalogue.usableDefaultDevice(driver, Direction::output);
    if (output.empty())
        return;
    mRig.engineLog("[device-setup] no output is open: opening '%s' with the input", output.c_str());
    mRequest.output = output;
}

bool DeviceSwitch::changesNothing() const {
    const auto device = mRig.openDevice();
    // A rate, a buffer size, a cold switch or a reopening asked for is a change in itself, even on
    // the same device.
    if (!device || mRequest.rate > 0 || mRequest.buffer > 0 || mRequest.forceCold || mRequest.reopen)
        return false;
    // If a device is open under ALSA while the user has asked for JACK, picking the same name
    // again is still a change, because it may carry the driver over.
    const bool driverWaits =
        mRequest.allowDriverChange() && !mChoices.requestedDriver.empty() && mChoices.requestedDriver != device->driver;
    // A device opened for its input alone bears its name, yet its output is still to be opened.
    const bool outputOpen = mRequest.output.empty() || device->format.outputs > 0;
    return !driverWaits && outputOpen && mRequest.output == device->name &&
           (mRequest.input.empty() || mRequest.input == device->inputName);
}

std::string DeviceSwitch::checkInputPairing() const {
    const auto device = mRig.openDevice();
    // The question arises when an input is added to an output that stays open. An input that bears
    // the output's name is the same device and needs no partner.
    if (!device || !mRequest.output.empty() || !namesAnInput(mRequest.input) ||
        namesMatch(mRequest.input, device->name))
        return {};
    // Probed by the open device's own driver and name, since the request has no output to go by.
    const smoothie::ProbeResult probe = mRig.session->probe(device->driver, device->name);
    if (probe.pairable)
        return {};
    return "can't add input '" + mRequest.input + "' — current output '" + device->name + "' is " +
           (probe.wireless ? "wireless, and " : "") + "can't be paired with another device's input";
}

std::string DeviceSwitch::checkDeviceNames() {
    return mRig.session ? unknownDeviceError(mRequest.output, mRequest.input, namesOf(mCatalogue.listDevices())) : "";
}

std::string DeviceSwitch::checkRequest() {
    if (mRig.session)
        return checkDeviceNames();
    // No device stands between the client's rate and the rebuild.
    const bool absurd = mRequest.rate > 0 && (mRequest.rate < 1 || mRequest.rate > INT32_MAX);
    return absurd ? "malformed" : "";
}

// No swap event is raised for a refusal; the caller learns of it from the result.
SwitchResult DeviceSwitch::refuse(const std::string& reason) {
    mRig.engineLog("[switchDevice] refused: %s", reason.c_str());
    return {.error = reason, .output = mRequest.output};
}

SwitchContext DeviceSwitch::gatherContext() const {
    SwitchContext context;
    context.hasSession = mRig.session != nullptr;
    context.currentDriver = mRig.currentDriverName();
    context.requestedDriver = mChoices.requestedDriver;
    context.pinnedOutput = mChoices.pinnedOutput;
    for (const DeviceEntry& entry : mCatalogue.listDevices()) {
        context.pairs.push_back({entry.driver, entry.name});
        if (entry.wireless)
            context.wirelessNames.push_back(entry.name);
    }
    const CurrentDevice current = mCatalogue.currentDevice();
    context.currentOutput = current.name;
    // With no device open, the engine still runs at the rate it was built for.
    context.currentRate = context.hasSession && current.format.rate > 0 ? current.format.rate : mConfig.sampleRate;
    // The channel counts are those the engine is configured for, not those of the open device, so
    // the plan can tell when the core has to change.
    context.currentOutputs = mConfig.outputChannels;
    context.currentInputs = mConfig.inputChannels;
    context.requestedInputs = mChoices.requestedInputs;
    context.preWirelessRate = mChoices.preWirelessRate;
    // A device without an entry leaves the remembered rate at its default.
    if (const auto last = mChoices.lastRateByDevice.find(mRequest.output); last != mChoices.lastRateByDevice.end())
        context.rememberedRate = last->second;
    context.capabilities = guestDescriptorWord();
    return context;
}

// Plans twice. The first pass settles the input and the driver, which say whose rates and channel
// counts to look up; the second decides with those facts at hand.
void DeviceSwitch::plan() {
    mContext = gatherContext();
    // Taken before anything is opened, as this is what a failed switch goes back to.
    mPrevious = mRig.session ? mRig.session->currentRequest() : std::nullopt;
    mPreviousRate = mContext.currentRate > 0 ? mContext.currentRate : mConfig.sampleRate;

    const SwitchPlan first = mPlan = planSwitchTarget(mRequest, mContext);
    if (!first.error.empty())
        return;

    const std::string driver = planDriverName(first, mContext);
    // The rates matter just when the plan has to find one: not when the client named a rate, nor
    // when an earlier one is being restored.
    if (!(mRequest.rate > 0) && !first.rateRestored) {
        mContext.outputRates = mCatalogue.deviceRates(mRequest.output, Direction::output);
        mContext.inputRates = mCatalogue.deviceRates(first.input, Direction::input);
    }
    // A forced cold switch needs no channel counts to detect a change, but it does when inputs are
    // to be turned on.
    if (first.inputsOn >= 0 || !mRequest.forceCold) {
        mContext.outputDeviceChannels = mCatalogue.deviceChannelCount(mRequest.output, Direction::output, driver);
        mContext.inputDeviceChannels = mContext.plannedInputChannels =
            mCatalogue.deviceChannelCount(first.input, Direction::input, driver);
    }
    mPlan = planSwitchTarget(mRequest, mContext);
}

// More than logging: it drops an abandoned driver choice, rewrites the request's input and stores
// the input count, all of which the opening then reads.
void DeviceSwitch::announcePlan() {
    if (mPlan.keptDriver) {
        mRig.engineLog("[device-setup] abandoning pending driver intent '%s' — picks resolve under '%s'",
                       mChoices.requestedDriver.c_str(), mContext.currentDriver.c_str());
        mChoices.requestedDriver.clear();
    }
    if (mPlan.crossDriver)
        mRig.engineLog("[device-setup] cross-driver: '%s' -> '%s' (device '%s')", mContext.currentDriver.c_str(),
                       mPlan.crossDriverName.c_str(), mPlan.crossDriverDevice.c_str());
    if (mPlan.input != mRequest.input) {
        mRig.engineLog("[device-setup] ASIO full-duplex: mirroring '%s' to input", mPlan.input.c_str());
        mRequest.input = mPlan.input;
    }
    if (mPlan.rateRestored)
        mRig.engineLog("[device-setup] restoring pre-wireless rate %d (current=%.0f)", mContext.preWirelessRate,
                       mContext.currentRate);
    if (mPlan.rateSnapped)
        mRig.engineLog("[device-setup] current rate %.0f not supported by the target device, will use %.0f (cold swap)",
                       mContext.currentRate, mPlan.rate);
    // If 8 inputs are wanted and the device has 2, 2 are turned on and the longer line tells why.
    // A negative count leaves the inputs as they are.
    if (mPlan.inputsOn >= 0) {
        if (mPlan.inputsOn == mPlan.inputsWanted)
            mRig.engineLog("[device-setup] auto-enabling %d input channels for '%s'", mPlan.inputsOn,
                           mPlan.input.c_str());
        else
            mRig.engineLog("[device-setup] auto-enabling %d input channels for '%s' (requested %d, device max %d)",
                           mPlan.inputsOn, mPlan.input.c_str(), mPlan.inputsWanted, mContext.inputDeviceChannels);
        // Stored before the opening because chooseInput takes the count from the configuration. If
        // the opening fails, failToOpen puts the old count back where the engine still fits.
        mRig.storeInputs(mPlan.inputsOn);
    }
    if (mPlan.channelsCold)
        mRig.engineLog(
            "[device-setup] channel-count change detected (probedOut=%d probedIn=%d currentOut=%d currentIn=%d) — "
            "forcing cold swap so the DSP rebuilds at the new count",
            mContext.outputDeviceChannels, mContext.plannedInputChannels, mContext.currentOutputs,
            mContext.currentInputs);
}

// ---- Inside the quiet phase.

OpenRequest DeviceSwitch::buildOpenRequest() {
    // Starting from the previous request keeps whatever the client did not mention, such as the
    // buffer size.
    OpenRequest request =
        mPrevious.value_or(OpenRequest{mContext.currentDriver,
                                       "",
                                       "",
                                       {.rate = double(mConfig.sampleRate), .bufferSize = mConfig.hardwareBufferSize}});
    if (mPlan.crossDriver) {
        request.driver = mPlan.crossDriverName;
        request.output = mPlan.crossDriverDevice;
        // The old input belongs to the driver being left, so its name is not carried over.
        request.input.clear();
    }
    // A name in the request wins, then the pinned output if the chosen driver lists it; otherwise
    // the name already in the request to be opened stands.
    if (!mRequest.output.empty())
        request.output = mRequest.output;
    else if (findNameIndex(mChoices.pinnedOutput, mRig.session->deviceNames(request.driver, Direction::output)) >= 0)
        request.output = mChoices.pinnedOutput;

    // Asks for all channels anew, so that a count from the previous device does not limit this
    // one.
    request.format.outputs = kAllChannels;
    if (mPlan.rate > 0)
        request.format.rate = mPlan.rate;
    if (mRequest.buffer > 0)
        request.format.bufferSize = mRequest.buffer;
    chooseInput(request);
    return request;
}

void DeviceSwitch::chooseInput(OpenRequest& request) {
    std::string& lastInput = mChoices.mLastInputDeviceName;
    // The name is saved before it is dropped, so that a later switch that allows an input can
    // bring it back.
    const auto setInputAside = [&] {
        if (!request.input.empty())
            lastInput = request.input;
        request.dropInput();
    };
    if (mConfig.inputChannels < 1 || mRequest.input == kNoInput)
        return setInputAside();

    request.format.inputs = mConfig.inputChannels;
    // An input named by the client wins and is remembered. Failing that, the previous request's
    // input stays, then the one last set aside, then the first that the driver lists.
    if (!mRequest.input.empty()) {
        request.input = lastInput = mRequest.input;
    } else if (request.input.empty()) {
        const Names inputs = mRig.session->deviceNames(request.driver, Direction::input);
        request.input = lastInput.empty() && !inputs.empty() ? inputs.front() : lastInput;
    }

    // One device that serves both ways needs no pairing, and neither does a lone output or input.
    if (request.output.empty() || request.input.empty() || request.output == request.input)
        return;
    for (const std::string& device : {request.output, request.input}) {
        if (!mRig.session->probe(request.driver, device).pairable) {
            mRig.engineLog("[device-setup] '%s' plays only on its own — clearing input (was '%s')", device.c_str(),
                           request.input.c_str());
            // Tells the later steps that the input is missing by choice. If 2 inputs are
            // configured and the output opens with none, the configuration keeps its 2 while the
            // core is given 0.
            mInputCleared = true;
            return setInputAside();
        }
    }
}

std::string DeviceSwitch::openWithoutSession() {
    const auto& open = mRig.engine.hooks.openWithoutSession;
    // Without a hook there is nothing to open, which counts as success.
    if (!open)
        return {};
    const bool withInputs = !mRequest.input.empty();
    const std::string error = open(withInputs);
    if (error.empty() || !withInputs)
        return error;
    // If the second try works, the first error is kept as the reason for the missing input and the
    // switch goes on.
    if (std::string again = open(false); !again.empty())
        return again;
    mResult.inputDropped = true;
    mResult.inputError = error;
    return {};
}

std::string DeviceSwitch::openDevice() {
    if (!mRig.session)
        return openWithoutSession();
    OpenRequest request = buildOpenRequest();
    mRig.engineLog("[device-setup] opening: driver='%s' out='%s' in='%s' sr=%.0f buf=%d", request.driver.c_str(),
                   request.output.c_str(), request.input.c_str(), request.format.rate, request.format.bufferSize);
    const std::string error = mRig.session->open(request);
    mRig.engineLog("[device-setup] open returned: '%s'", error.empty() ? "OK" : error.c_str());
    // With no input in the request, the output itself failed and a second try would ask for the
    // same thing.
    if (error.empty() || request.input.empty())
        return error;

    mRig.engineLog("[device-setup] input '%s' failed when paired with output '%s' (%s) — retrying output-only",
                   request.input.c_str(), request.output.c_str(), error.c_str());
    // Copied now, because the name is needed below after the request has dropped it.
    const std::string input = request.input;
    request.dropInput();
    if (const std::string again = mRig.session->open(request); !again.empty()) {
        mRig.engineLog("[device-setup] output-only retry also failed: %s", again.c_str());
        return again;
    }
    mResult.inputDropped = true;
    mResult.inputError = error;
    // Recorded once the output has opened alone, which shows that the pair was at fault and not
    // the output.
    mRig.unpairablePairs.add(request.output, input);
    return {};
}

// Needs a previous request, which implies a session. If that device will not open either, the
// system's default is opened for output alone.
void DeviceSwitch::reopenPrevious(const std::string& error) {
    mRig.engineLog("[device-setup] swap failed (%s), going back to: driver='%s' out='%s' in='%s' sr=%.0f buf=%d",
                   error.c_str(), mPrevious->driver.c_str(), mPrevious->output.c_str(), mPrevious->input.c_str(),
                   mPrevious->format.rate, mPrevious->format.bufferSize);
    std::string failure = mRig.session->open(*mPrevious);
    if (failure.empty())
        return;
    mRig.engineLog("[device-setup] WARNING: failed to go back to the previous device: %s", failure.c_str());

    failure = mCatalogue.openDefaultDevices(0, mConfig.outputChannels);
    if (!failure.empty())
        return mRig.engineLog("[device-setup] WARNING: default-device fallback also failed: %s", failure.c_str());
    mRig.engineLog("[device-setup] recovered to system default after rollback failure");
    // The default was opened with no inputs, and the stored count has to say so.
    mRig.storeInputs(0);
}

double DeviceSwitch::adoptDeviceFacts(double fallbackRate) {
    const auto device = mRig.openDevice();
    const double rate = device ? device->format.rate : fallbackRate;
    mRig.storeRate(rate);
    if (device) {
        // A device opened for its input alone reports no outputs; the configured count then stays,
        // so the core is not left with none.
        if (device->format.outputs > 0)
            mConfig.outputChannels = device->format.outputs;
        // An input that was only set aside comes back with the next output that can have it.
        if (!mInputCleared)
            mConfig.inputChannels = device->format.inputs;
        // The core is told what the device really delivers, even where the configuration remembers
        // more inputs.
        coreSetChannels(mRig.engine.core, device->format.inputs, mConfig.outputChannels);
    }
    return rate;
}

void DeviceSwitch::restartOrReconfigure(SwapScope& scope) {
    ZuzaraderCore* core = mRig.engine.core;
    // The running core is offered the new rate and channels first. If it refuses them, the switch
    // turns cold and the core is rebuilt below.
    if (mPlan.hotChange) {
        const double rate = adoptDeviceFacts(targetRate());
        if (!coreReconfigure(core, rate, mInputCleared ? 0 : mConfig.inputChannels, mConfig.outputChannels)) {
            mRig.engineLog(
                "[device-setup] the guest refused the new device facts (%.0f Hz, %d in, %d out): rebuilding it "
                "instead",
                rate, mConfig.inputChannels, mConfig.outputChannels);
            scope.promoteToCold();
        }
    }
    // The plan knew the rate to ask for; the device may have opened at another.
    if (const auto device = mRig.openDevice();
        device && wholeHertz(device->format.rate) != wholeHertz(coreSampleRate(core)))
        scope.promoteToCold();
    if (!scope.cold())
        return;

    // A plan that was cold from the start has not yet taken over the device's facts, so they are
    // read here before the restart.
    const double rate = adoptDeviceFacts(targetRate());
    try {
        // An objection is thrown so that it takes the same path as a rebuild that failed.
        if (const auto& veto = mRig.engine.hooks.restartVeto)
            if (const std::string objection = veto(); !objection.empty())
                throw std::runtime_error(objection);
        scope.restartCoreAtRate(rate);
    } catch (const std::exception& error) {
        mRig.engineLog("[engine] rebuild_dsp failed: %s — recovering with safe defaults", error.what());
        mRig.storeRate(mPreviousRate);
        mConfig.hardwareBufferSize = kSafeBuffer;
        scope.restartCoreAtRate(mPreviousRate);
        // Such a switch can still end as ok: the engine runs, the error text says what happened,
        // and the event is "swap:recovered".
        mRecovered = true;
        mResult.error = std::string("rebuild failed (") + error.what() + "), recovered at safe defaults";
    }
}

void DeviceSwitch::finish(SwapScope& scope) {
    // Read after the last promotion; the ways out use it for the swap type and the engine state.
    mCold = scope.cold();
    mOutcome = scope.finish(!mSwitcher.adoptingSessionRate);
}

// ---- The ways out.

void DeviceSwitch::failToOpen(SwapScope& scope, const std::string& error) {
    // The device that comes back is opened with its own input, so its channel count must be taken
    // at face value.
    mInputCleared = false;
    if (mPrevious)
        reopenPrevious(error);
    // If the engine still fits, just the input count that the plan may have changed is put back.
    // Otherwise a cold plan rebuilds the core for whatever is open now.
    if (fitsTheEngine()) {
        mRig.storeInputs(mContext.currentInputs);
    } else if (mPlan.cold) {
        scope.promoteToCold();
        scope.restartCoreAtRate(adoptDeviceFacts(mPreviousRate));
    }
    finish(scope);
    mResult.error = error;
    mResult.swapType = mCold ? 1 : 0;
    leaveRestartingState("swap-failed-rollback");
    mRig.engine.hooks.swapEvent("swap:failed", mResult);

    const auto device = mRig.openDevice();
    const double coreRate = coreSampleRate(mRig.engine.core);
    // After a hot attempt the old device may return at 44100 Hz while the core still runs at
    // 48000. Reopening the output at the device's rate brings the two together.
    if (!mCold && device && wholeHertz(device->format.rate) != wholeHertz(coreRate)) {
        mRig.engineLog("[device-setup] '%s' plays at %.0f Hz, the DSP at %.0f Hz — rebuilding it at the device's rate",
                       device->name.c_str(), device->format.rate, coreRate);
        mOutcome.sessionRate = 0;
        mSwitcher.reopenCurrentOutput(device->format.rate);
    }
}

/// Nothing is open, or what is open again has the rate and the channels that the engine was built for.
bool DeviceSwitch::fitsTheEngine() const {
    const auto device = mRig.openDevice();
    return !device ||
           (wholeHertz(device->format.rate) == wholeHertz(coreSampleRate(mRig.engine.core)) &&
            device->format.outputs == mContext.currentOutputs && device->format.inputs == mContext.currentInputs);
}

void DeviceSwitch::succeed() {
    const auto device = mRig.openDevice();
    if (device) {
        recordOpenDevice(*device);
    } else {
        // The target rate holds just after a cold rebuild that went through; a hot switch or a
        // rebuild at safe defaults leaves the previous rate.
        mResult.rate = mCold && !mRecovered ? targetRate() : mPreviousRate;
        mResult.buffer = mConfig.hardwareBufferSize;
    }
    // Comes after the device has been recorded, so that the rate remembered is the one it opened
    // at, not the one asked for.
    mChoices.rememberChoice(mRequest, mResult.rate, device ? device->driver : "");

    const char* bringUpError = mCold ? coreBringUpError(mRig.engine.core) : nullptr;
    mResult.ok = !bringUpError;
    if (bringUpError)
        mResult.error = bringUpError;
    mResult.swapType = mCold ? 1 : 0;
    // The state is set before the event goes out, so a listener that asks for it sees the outcome.
    leaveRestartingState(mRecovered ? "swap-recovered" : "rate-change");
    mRig.engine.hooks.swapEvent(mRecovered && !bringUpError ? "swap:recovered" : "swap:complete", mResult);

    mRig.engineLog("[switchDevice] EXIT success=%d type=%s sr=%.0f buf=%d out=%d in=%d err='%s'", mResult.ok,
                   mCold ? "Cold" : "Hot", mResult.rate, mResult.buffer, mConfig.outputChannels, mConfig.inputChannels,
                   mResult.error.c_str());
    mSwitcher.mReporter.logDeviceReport();
}

void DeviceSwitch::recordOpenDevice(const smoothie::DeviceSnapshot& device) {
    const smoothie::StreamFormat& format = device.format;
    mResult.output = device.name;
    // Taken from the session's own request, which no longer names an input that was dropped on the
    // way.
    mResult.input = mRig.session->currentRequest()->input;
    mResult.rate = format.rate;
    mResult.buffer = format.bufferSize;

    mRig.storeRate(format.rate);
    mConfig.hardwareBufferSize = format.bufferSize;
    mConfig.outputChannels = format.outputs;
    if (!mInputCleared)
        mConfig.inputChannels = format.inputs;
    mRig.engineLog("[device-setup] switched to %s: %s %.0fHz buf=%d %dch", device.driver.c_str(), device.name.c_str(),
                   format.rate, format.bufferSize, format.outputs);
    // What follows divides by the rate or remembers it, so an unknown rate ends here.
    if (format.rate <= 0)
        return;

    if (device.outputLatency > 0 && !tapRingCovers(TapStreams::kFrames, device.outputLatency, format.rate))
        mRig.engineLog(
            "[device-setup] WARNING: output latency %d frames (%.0f ms) is more than the tap ring covers (%u "
            "frames): scopes will show nothing on this device",
            device.outputLatency, device.outputLatency * 1000.0 / format.rate, TapStreams::kFrames);
    // After a wired device at 48000 Hz, a headset at 16000 leaves the 48000 in place, and a later
    // switch can restore it.
    if (!mRig.session->probe(device.driver, device.name).wireless)
        mChoices.preWirelessRate = wholeHertz(format.rate);
}

void DeviceSwitch::failWithoutAudio() {
    const CurrentDevice silent = mCatalogue.currentDevice();
    const std::string& name = silent.name;
    const std::string& previous = mContext.currentOutput;
    // Going back makes sense if the previous device differs in name or by at least 1 Hz: the same
    // speakers at 48000 Hz before and after are not tried again. A switch that is itself going
    // back stops here, or two silent devices would call each other without end.
    const bool goesBack = mPrevious && !mSwitcher.goingBack &&
                          !(namesMatch(previous, name) && std::abs(mPreviousRate - silent.format.rate) < 1);
    mRig.engineLog("[switchDevice] '%s' started but delivered no audio in 5 s%s", name.c_str(),
                   goesBack ? (" — going back to '" + previous + "'").c_str() : "");
    mResult.error = "No sound is coming out of " + name + ". Try choosing it again, or pick another output.";

    if (goesBack) {
        // No input is asked for by its special name, because an empty one would let chooseInput
        // pick one.
        const std::string input = mContext.currentInputs > 0 ? mPrevious->input : std::string(kNoInput);
        // Set around the nested switch, which is another object and sees the flag through the
        // shared switcher.
        mSwitcher.goingBack = true;
        const SwitchResult back = mSwitcher.switchAndSettle(
            {previous, input, mPreviousRate, mPrevious->format.bufferSize, /*forceCold=*/false, /*transient=*/true});
        mSwitcher.goingBack = false;

        if (back.ok) {
            // The switch still counts as failed, but its result now names the device that is
            // playing.
            mResult.wentBack = true;
            mResult.output = back.output;
            mResult.rate = back.rate;
            mResult.buffer = back.buffer;
            mResult.error = "No sound came out of " + name + ", so audio has gone back to " + back.output + ".";
        } else {
            mRig.engineLog("[switchDevice] going back to '%s' failed: %s", previous.c_str(), back.error.c_str());
            mResult.error = "No sound is coming out of " + name + ", and switching back to " + previous +
                            " didn't work. Try choosing an output again.";
        }
    }
    mResult.swapType = mCold ? 1 : 0;
    leaveRestartingState("swap-no-audio");
    mRig.engine.hooks.swapEvent("swap:failed", mResult);
    mRig.engineLog("[switchDevice] EXIT success=0 type=%s err='%s'", mCold ? "Cold" : "Hot", mResult.error.c_str());
}

// A hot switch did not restart the core, so there is no state to leave. After a cold one, an error
// from the bring-up replaces the given reason and puts the engine in its error state.
void DeviceSwitch::leaveRestartingState(const char* reason) {
    if (!mCold)
        return;
    const char* error = coreBringUpError(mRig.engine.core);
    mRig.engine.status.setState(error ? EngineState::error : EngineState::running, error ? error : reason);
}

} // namespace zelkor
