/*
 * Wraps JUCE's audio device types and devices in the session's own interfaces. A `JuceDeviceType`
 * scans, lists names and makes devices, and each `JuceDevice` shares ownership of the type that
 * made it. Calls go down to JUCE with channel counts turned into bit masks, while audio comes back
 * on JUCE's thread and is handed to the `DeviceCallback` given to `start`. A running flag under a
 * mutex tells a stop that was asked for from one that was not.
 */
#include "orchestration/devices/session/juce_bridge.h"

#include <juce_audio_devices/juce_audio_devices.h>

#include <mutex>

namespace zelkor::smoothie {
namespace {

// Set by `JuceDeviceType::jack`. `juceJackClientName` hands out a pointer into it, which may
// dangle once the name is set again.
std::string gJackClientName;

/// Whenever a port is connected or disconnected, JUCE's message thread would restart the JACK device with only the
/// connected channels: behind the session's back, and moving the later channels down. Left to itself JUCE gives that
/// role to JACK's own thread. This gives it to the caller, which never runs the message loop, so the channels stay as
/// they were opened whatever the user patches.
void initialiseDeviceLibrary() { juce::MessageManager::getInstance(); }

class DeviceLog final : public juce::Logger {
public:
    explicit DeviceLog(std::function<void(const std::string&)> writeLine) : mWriteLine(std::move(writeLine)) {}

private:
    void logMessage(const juce::String& message) override { mWriteLine(message.toStdString()); }

    const std::function<void(const std::string&)> mWriteLine;
};

Names toNames(const juce::StringArray& strings) {
    Names names;
    for (const juce::String& text : strings)
        names.push_back(text.toStdString());
    return names;
}

// Sets the lowest `count` bits: 2 gives binary 11, and 0 gives an empty mask, which opens no
// channel.
juce::BigInteger firstChannels(int32_t count) {
    juce::BigInteger mask;
    mask.setRange(0, count, true);
    return mask;
}

class JuceDevice final : public Device, private juce::AudioIODeviceCallback {
public:
    JuceDevice(std::shared_ptr<void> type, juce::AudioIODevice* device, std::function<void()> onDeath)
        : mType(std::move(type)), mOnDeath(std::move(onDeath)), mDevice(device) {}
    // Stops while all members still exist, since JUCE calls back into this object until then.
    ~JuceDevice() override { stop(); }

    std::string name() const override { return mDevice->getName().toStdString(); }

    DeviceDescription describe() const override {
        const juce::Array<double> rates = mDevice->getAvailableSampleRates();
        const juce::Array<int> bufferSizes = mDevice->getAvailableBufferSizes();
        return {.rates = {rates.begin(), rates.end()},
                .bufferSizes = {bufferSizes.begin(), bufferSizes.end()},
                .outputs = mDevice->getOutputChannelNames().size(),
                .inputs = mDevice->getInputChannelNames().size()};
    }

    Names outputChannelNames() const override { return toNames(mDevice->getOutputChannelNames()); }
    int32_t defaultBufferSize() const override { return mDevice->getDefaultBufferSize(); }

    std::string open(const StreamFormat& wanted) override {
        return mDevice
            ->open(firstChannels(wanted.inputs), firstChannels(wanted.outputs), wanted.rate, wanted.bufferSize)
            .toStdString();
    }

    std::string start(DeviceCallback& callback) override {
        // Must be set before the device starts, because the first audio callback uses it without a
        // check.
        mCallback = &callback;
        // Raised before the start, so that a device that dies while starting is noticed. Raised
        // afterwards, it would mark a dead device as alive.
        setRunning(true);
        mDevice->start(this);
        return mDevice->isOpen() ? "" : "The device closed as it started";
    }

    void stop() override {
        // Lowered first, so that the `audioDeviceStopped` caused by the next line is not taken for
        // a death. The lock is released again before that line, because `audioDeviceStopped` takes
        // it too.
        setRunning(false);
        mDevice->stop();
    }

    StreamFormat format() const override {
        return {.rate = mDevice->getCurrentSampleRate(),
                .bufferSize = mDevice->getCurrentBufferSizeSamples(),
                .outputs = mDevice->getActiveOutputChannels().countNumberOfSetBits(),
                .inputs = mDevice->getActiveInputChannels().countNumberOfSetBits()};
    }

    int32_t latencyFrames(Direction direction) const override {
        return direction == Direction::output ? mDevice->getOutputLatencyInSamples()
                                              : mDevice->getInputLatencyInSamples();
    }

    DeviceStatus status() const override {
        const std::scoped_lock lock(mMutex);
        // The other fields keep their defaults, which stand for unknown.
        return {.alive = mRunning};
    }

private:
    void setRunning(bool running) {
        const std::scoped_lock lock(mMutex);
        mRunning = running;
    }

    void audioDeviceIOCallbackWithContext(const float* const* inputs, int inputCount, float* const* outputs,
                                          int outputCount, int frames,
                                          const juce::AudioIODeviceCallbackContext& juceContext) override {
        ProcessContext context;
        context.hostTimeNs = juceContext.hostTimeNs ? *juceContext.hostTimeNs : 0;
        // Any value below -1 becomes -1, and counts from 0 up pass unchanged.
        context.missedCycles = std::max(mDevice->getXRunCount(), -1);
        mCallback->process({inputs, size_t(inputCount)}, {outputs, size_t(outputCount)}, uint32_t(frames), context);
    }

    void audioDeviceAboutToStart(juce::AudioIODevice*) override {}

    void audioDeviceStopped() override {
        const std::scoped_lock lock(mMutex);
        // JUCE calls this after a requested stop as well as when the device stops by itself. Only
        // the second finds the flag still set, and the exchange clears it, so one start gives at
        // most one `mOnDeath`.
        if (std::exchange(mRunning, false) && mOnDeath)
            mOnDeath();
    }

    const std::shared_ptr<void> mType;
    const std::function<void()> mOnDeath;
    DeviceCallback* mCallback = nullptr;
    mutable std::mutex mMutex; ///< Held during `mOnDeath`, so that none runs after `stop`.
    bool mRunning = false;
    // Declared last and so destroyed first, while the mutex, the callbacks and the type that made
    // it still exist.
    const std::unique_ptr<juce::AudioIODevice> mDevice;
};

} // namespace

const char* juceJackClientName() { return gJackClientName.c_str(); }

void installDeviceLog(std::function<void(const std::string&)> writeLine) {
    static std::once_flag once;
    // Only the first call in the process counts; a later `writeLine` is ignored. A logger that is
    // already installed stays. JUCE does not take ownership of the new one, which lives until the
    // process ends.
    std::call_once(once, [&] {
        if (!juce::Logger::getCurrentLogger())
            juce::Logger::setCurrentLogger(new DeviceLog(std::move(writeLine)));
    });
}

struct JuceDeviceType::Type {
    explicit Type(juce::AudioIODeviceType* made) : juce(made) {}

    const std::unique_ptr<juce::AudioIODeviceType> juce;
};

JuceDeviceType JuceDeviceType::jack(const std::string& clientName) {
    initialiseDeviceLibrary();
    // Set on every call, although the type below is made only once: a second call changes the name
    // but returns the same type with its scanned names.
    gJackClientName = clientName;
    // One for the process, so that a new session need not scan again for names that an earlier one has found.
    static const auto type = std::make_shared<Type>(juce::AudioIODeviceType::createAudioIODeviceType_JACK());
    return JuceDeviceType(type);
}

JuceDeviceType JuceDeviceType::alsa() {
    // Unlike JACK's, this type is new on each call, so it needs a scan of its own before it can
    // list devices.
    return JuceDeviceType(std::make_shared<Type>(juce::AudioIODeviceType::createAudioIODeviceType_ALSA()));
}

void JuceDeviceType::scan() { mType->juce->scanForDevices(); }

Names JuceDeviceType::deviceNames(Direction direction) const {
    return toNames(mType->juce->getDeviceNames(direction == Direction::input));
}

std::unique_ptr<Device> JuceDeviceType::createDevice(const std::string& output, const std::string& input,
                                                     std::function<void()> onDeath) {
    juce::AudioIODevice* device = mType->juce->createDevice(output, input);
    // JUCE returns a raw pointer that the caller must own, and `JuceDevice` takes it over. Null is
    // passed on as null, which `JackDevice` answers with a new scan.
    return device ? std::make_unique<JuceDevice>(mType, device, std::move(onDeath)) : nullptr;
}

} // namespace zelkor::smoothie
