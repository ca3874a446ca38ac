/*
 * Opens the engine's first device by working down a list of ever plainer requests. A named output
 * is tried first, then the catalogue's default, then plain stereo without input; if an explicitly
 * chosen driver opens nothing, the driver that was current before gets the last two again.
 * Whatever opened may be reopened at a better buffer size, and its real format then replaces the
 * wishes in the configuration. The session, the configuration and the device choices are shared
 * with the rest of the device side through the rig.
 */
#include "orchestration/devices/boot_choice.h"

#include "orchestration/engine_config.h"

#include <algorithm>

namespace zelkor {
namespace {

using smoothie::OpenRequest;

// Both bounds are included. The lower one is also the size requested when none is configured,
// except on the driver that keeps its own.
constexpr int32_t kSmallestGoodBuffer = 128;
constexpr int32_t kLargestGoodBuffer = 1024;
/// It stutters on anything but its own default buffer.
constexpr std::string_view kDriverWithOwnBuffer = "DirectSound";

class BootChoice {
public:
    // Dereferences the session, so it must exist already. A negative channel count asks for all
    // channels, while 0 stays 0 and asks for none.
    BootChoice(DeviceRig& rig, DeviceCatalogue& catalogue)
        : mRig(rig),
          mCatalogue(catalogue),
          mSession(*rig.session),
          mConfig(rig.config),
          mChoices(rig.choices),
          mInputs(mConfig.inputChannels < 0 ? kAllChannels : mConfig.inputChannels),
          mOutputs(mConfig.outputChannels < 0 ? kAllChannels : mConfig.outputChannels) {}

    void run() {
        mRig.engineLog("[device-setup] available drivers:%s", bracketed(mSession.driverNames()).c_str());
        // Read before `takeRequestedDriver` changes the current driver; afterwards there would be
        // nothing to fall back to.
        const std::string fallbackDriver = mSession.currentDriverName();
        if (mSession.listsAnyDevice(fallbackDriver))
            mChoices.activeDriver = fallbackDriver;
        const bool explicitDriver = takeRequestedDriver();

        // The defaults are opened both when no output is named and when the named one is not found
        // or fails.
        if (!namesAnOutput(mConfig.outputDevice) || !openNamedOutput(explicitDriver))
            openDefaults();
        // Without an explicit driver, or when it is the fallback itself, `openDefaults` has
        // already tried all that this would try.
        if (!mSession.isOpen() && explicitDriver && fallbackDriver != mChoices.activeDriver)
            fallBackTo(fallbackDriver);

        if (mSession.isOpen()) {
            noteWhatOpened();
            tuneBuffer();
        }
        // Called even when nothing is open, since it also logs that case.
        publishFormat();
    }

private:
    bool takeRequestedDriver() {
        const auto [driver, message] =
            resolveAudioDriver(mConfig.audioDriver, mSession.driverNames(), namesAnOutput(mConfig.outputDevice));
        if (!message.empty())
            mRig.engineLog("[device-setup] %s", message.c_str());
        // No driver was settled on: the session stays on its current one, and the caller treats
        // the choice as not explicit.
        if (driver.empty())
            return false;
        mSession.setCurrentDriver(driver);
        mChoices.activeDriver = driver;
        mRig.engineLog("[device-setup] boot driver: '%s'", driver.c_str());
        return true;
    }

    bool openNamedOutput(bool explicitDriver) {
        const char* words = mConfig.outputDevice.c_str();
        std::vector<DeviceAddress> outputs;
        // Outputs of all drivers are gathered, even with an explicit one, so the warning below can
        // list everything there is.
        for (const std::string& driver : mSession.driverNames())
            for (const std::string& device : mSession.deviceNames(driver, Direction::output))
                outputs.push_back({driver, device});

        const DeviceAddress* match = matchOutputByWords(words, explicitDriver ? mChoices.activeDriver : "", outputs);
        if (!match) {
            mRig.engineLog(
                "[device-setup] WARNING: requested output device '%s' not found. Falling back to system default. "
                "Available outputs:",
                words);
            for (const DeviceAddress& output : outputs)
                mRig.engineLog("    %s", output.display().c_str());
            return false;
        }
        // The preference is kept even if the open below fails, whereas `pinnedOutput` and
        // `activeDriver` change only after it succeeds.
        mChoices.preferredOutput = match->device;
        mChoices.preferredOutputPending = false;

        const std::string input = pairedInputFor(match->driver, match->device);
        // Without a paired input the request asks for 0 input channels, whatever the configuration
        // says.
        const std::string error = openWithInputFallback(
            {match->driver, match->device, input, {.outputs = mOutputs, .inputs = input.empty() ? 0 : mInputs}});
        if (!error.empty()) {
            mRig.engineLog("[device-setup] -H '%s' matched '%s' but failed: %s", words, match->display().c_str(),
                           error.c_str());
            return false;
        }
        mRig.engineLog("  -H '%s' -> %s", words, match->display().c_str());
        mChoices.pinnedOutput = match->device;
        mChoices.activeDriver = match->driver;
        return true;
    }

    void openDefaults() {
        OpenRequest request = mCatalogue.defaultOpenRequest(mInputs, mOutputs);
        const std::string paired = request.output.empty() ? "" : pairedInputFor(request.driver, request.output);
        // An empty result means no preferred input fits this output, and the catalogue's own
        // choice of input stays.
        if (!paired.empty())
            request.input = paired;

        std::string error = openWithInputFallback(request);
        if (error.empty())
            return;
        mRig.engineLog("[device-setup] init with 0 in / %d out failed: %s", mOutputs, error.c_str());
        // Reached after the default request has failed both with its input, if it had one, and
        // without.
        error = openPlainStereo();
        if (!error.empty())
            mRig.engineLog("[device-setup] all init attempts failed: %s", error.c_str());
    }

    void fallBackTo(const std::string& driver) {
        mRig.engineLog("[device-setup] requested driver '%s' opened no device — falling back to '%s'",
                       mChoices.activeDriver.c_str(), driver.c_str());
        mSession.setCurrentDriver(driver);
        std::string error = openWithInputFallback(mCatalogue.defaultOpenRequest(mInputs, mOutputs));
        if (!error.empty())
            error = openPlainStereo();
        if (!error.empty())
            return mRig.engineLog("[device-setup] fallback to '%s' also failed: %s", driver.c_str(), error.c_str());
        // Set only on success, so the messages above still name the requested driver, and a failed
        // fallback leaves it as the active one.
        mChoices.activeDriver = driver;
        mRig.engineLog("[device-setup] fallback opened '%s' on '%s'", mRig.openDeviceName().c_str(), driver.c_str());
    }

    // Needs an open session, because it dereferences the current request. The last input is
    // remembered under the name it opened with, and only if that matches the preferred input. A
    // differing rate is merely logged: with 48000 configured and 44100 opened, 44100 stays.
    void noteWhatOpened() {
        const OpenRequest& opened = *mSession.currentRequest();
        if (!opened.input.empty() && opened.format.inputs > 0 && namesMatch(opened.input, mChoices.preferredInput))
            mChoices.mLastInputDeviceName = opened.input;
        if (mConfig.sampleRate > 0 && mConfig.sampleRate != wholeHertz(opened.format.rate))
            mRig.engineLog("[device-setup] requested sr %d not supported, keeping %.0f", mConfig.sampleRate,
                           opened.format.rate);
    }

    void tuneBuffer() {
        // A copy, because it must survive the reopening below and serve as the way back.
        const OpenRequest opened = *mSession.currentRequest();
        const std::vector<int32_t> sizes = mSession.snapshot()->offers.bufferSizes;
        // Takes the first fitting size in the order the device lists them, not the nearest: from
        // 64, 256, 512 it picks 256. A configured size, the driver with its own buffer, or a list
        // with no fitting size leaves the device as it opened.
        const auto good = std::ranges::find_if(
            sizes, [](int32_t size) { return size >= kSmallestGoodBuffer && size <= kLargestGoodBuffer; });
        if (mConfig.hardwareBufferSize > 0 || opened.driver == kDriverWithOwnBuffer || good == sizes.end())
            return;

        OpenRequest tuned = opened;
        tuned.format.bufferSize = *good;
        if (const std::string error = mSession.open(tuned); !error.empty()) {
            mRig.engineLog("[device-setup] reopening at a %d-frame buffer failed: %s — back to its default", *good,
                           error.c_str());
            // The result is dropped because `publishFormat` looks at the session afresh and
            // reports when no device is left.
            std::ignore = mSession.open(opened);
        }
    }

    void publishFormat() {
        const auto device = mSession.snapshot();
        if (!device)
            return mRig.engineLog("[engine] warning: no audio device available");
        // From here the configuration holds what the device gives, not what was asked: an
        // `outputChannels` of -1 becomes 8 on a device that offers 8.
        mRig.storeRate(device->format.rate);
        mConfig.hardwareBufferSize = device->format.bufferSize;
        mConfig.outputChannels = device->offers.outputs;
        mConfig.inputChannels = device->offers.inputs;
    }

    /// The preferred input, if it can run together with this output.
    std::string pairedInputFor(const std::string& driver, const std::string& output) const {
        Names candidates = mSession.deviceNames(driver, Direction::input);
        const bool outputPairs = mSession.probe(driver, output).pairable;
        // An input stays if it bears the output's name, as one device serving both directions, or
        // if both sides probe as pairable. The name is compared first, which spares a probe.
        std::erase_if(candidates, [&](const std::string& input) {
            return !namesMatch(input, output) && !(outputPairs && mSession.probe(driver, input).pairable);
        });
        return pickPreferredInput(mChoices.preferredInput, "", candidates);
    }

    std::string openPlainStereo() { return openWithInputFallback(mCatalogue.defaultOpenRequest(0, 2)); }

    // Takes the request by value, because it fills in the format and may drop the input. After a
    // second try the error returned is that of the output alone; the first is only logged.
    std::string openWithInputFallback(OpenRequest request) {
        applyConfiguredFormat(request);
        const std::string error = mSession.open(request);
        if (error.empty() || request.input.empty())
            return error;
        mRig.engineLog("[device-setup] '%s' with input '%s' failed (%s) — opening the output alone",
                       request.output.c_str(), request.input.c_str(), error.c_str());
        request.dropInput();
        return mSession.open(request);
    }

    void applyConfiguredFormat(OpenRequest& request) const {
        // A negative rate becomes 0, so the request never carries one below zero.
        request.format.rate = std::max(mConfig.sampleRate, 0);
        if (mConfig.hardwareBufferSize > 0)
            request.format.bufferSize = mConfig.hardwareBufferSize;
        else if (request.driver != kDriverWithOwnBuffer)
            request.format.bufferSize = kSmallestGoodBuffer;
    }

    DeviceRig& mRig;
    DeviceCatalogue& mCatalogue;
    smoothie::DeviceSession& mSession;
    EngineConfig& mConfig;
    DeviceChoices& mChoices;
    // Fixed at construction, so the attempts share the same wishes although `publishFormat` later
    // overwrites the configured counts.
    const int32_t mInputs;
    const int32_t mOutputs;
};

} // namespace

void bootDeviceSetup(DeviceRig& rig, DeviceCatalogue& catalogue) {
    // Must come first: the constructor of `BootChoice` dereferences the session.
    rig.makeDeviceSession();
    BootChoice(rig, catalogue).run();
}

} // namespace zelkor
