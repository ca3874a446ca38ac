// JUCE lists every entry of ALSA's configuration, among them converters that cannot play and plug-ins that keep no
// time. This driver shows the ones that are worth playing through.

#include "orchestration/devices/session/change_poller.h"
#include "orchestration/devices/session/juce_bridge.h"
#include "orchestration/devices/session/system_drivers.h"
#include "platform/audio/sound_cards.h"

#include <algorithm>
#include <optional>

namespace zelkor::smoothie {
namespace {

constexpr const char* kDefaultDevice = "default";

/// "default" is mostly a converter, which claims as many channels as it could mix down. We take those for a stereo
/// pair.
int32_t believableChannels(const std::string& device, int32_t claimed) {
    constexpr int32_t kConverterChannels = 32;
    return device == kDefaultDevice && claimed >= kConverterChannels ? 2 : claimed;
}

class AlsaDevice final : public Device {
public:
    AlsaDevice(std::unique_ptr<Device> stream, const std::string& output, const std::string& input)
        : mStream(std::move(stream)), mName(output.empty() ? input : output), mOffers(mStream->describe()) {
        mOffers.outputs = believableChannels(output, mOffers.outputs);
        mOffers.inputs = believableChannels(input, mOffers.inputs);
    }

    std::string name() const override { return mName; }
    DeviceDescription describe() const override { return mOffers; }

    Names outputChannelNames() const override {
        Names names = mStream->outputChannelNames();
        names.resize(mOffers.outputs);
        return names;
    }

    int32_t defaultBufferSize() const override { return mStream->defaultBufferSize(); }

    std::string open(const StreamFormat& wanted) override {
        // JUCE finds no channels on a side that it cannot open, and would run without it and without a word.
        if ((wanted.outputs > 0 && mOffers.outputs == 0) || (wanted.inputs > 0 && mOffers.inputs == 0))
            return "The device is in use or cannot be opened";
        return mStream->open({.rate = wanted.rate,
                              .bufferSize = wanted.bufferSize,
                              .outputs = std::min(wanted.outputs, mOffers.outputs),
                              .inputs = std::min(wanted.inputs, mOffers.inputs)});
    }

    std::string start(DeviceCallback& callback) override { return mStream->start(callback); }
    void stop() override { mStream->stop(); }
    StreamFormat format() const override { return mStream->format(); }
    int32_t latencyFrames(Direction direction) const override { return mStream->latencyFrames(direction); }
    DeviceStatus status() const override { return mStream->status(); }

private:
    const std::unique_ptr<Device> mStream;
    const std::string mName;
    DeviceDescription mOffers;
};

class AlsaDriver final : public Driver {
public:
    explicit AlsaDriver(const DriverOptions& options)
        : mPoller(platform::soundCardFingerprint,
                  [notify = options.onDeviceChange] { notify(DeviceChange::devicesChanged); }) {}

    std::string name() const override { return kAlsaDriver; }

    void scan() override {
        scanJuce();
        const Names cards = platform::soundCardDescriptions();
        mOutputs = worthListing(Direction::output, cards);
        mInputs = worthListing(Direction::input, cards);
    }

    Names deviceNames(Direction direction) const override {
        return direction == Direction::output ? mOutputs : mInputs;
    }

    std::unique_ptr<Device> createDevice(const std::string& output, const std::string& input) override {
        // JUCE leaves "default" out of a scan made while it is in use, as it may have been by us.
        if (output == kDefaultDevice || input == kDefaultDevice)
            scanJuce();
        auto stream = mType->createDevice(juceName(output, Direction::output), juceName(input, Direction::input));
        return stream ? std::make_unique<AlsaDevice>(std::move(stream), output, input) : nullptr;
    }

private:
    void scanJuce() {
        // A type silences ALSA's messages when it is made and restores them when it goes: the old one goes first.
        mType.reset();
        mType = JuceDeviceType::alsa();
        mType->scan();
    }

    Names worthListing(Direction direction, const Names& cards) const {
        Names names = mType->deviceNames(direction);
        // JUCE appends a number to descriptions that occur twice.
        std::erase_if(names, [&](const std::string& name) {
            return std::ranges::none_of(cards, [&](const std::string& card) { return name.starts_with(card); });
        });
        if (platform::defaultSoundDeviceWorks(direction == Direction::input))
            names.insert(names.begin(), kDefaultDevice);
        return names;
    }

    /// JUCE puts "default" first, under whatever description it has.
    std::string juceName(const std::string& device, Direction direction) const {
        if (device != kDefaultDevice)
            return device;
        const Names names = mType->deviceNames(direction);
        return names.empty() ? "" : names.front();
    }

    std::optional<JuceDeviceType> mType;
    Names mOutputs;
    Names mInputs;
    ChangePoller mPoller;
};

} // namespace

std::unique_ptr<Driver> makeAlsaDriver(const DriverOptions& options) { return std::make_unique<AlsaDriver>(options); }

} // namespace zelkor::smoothie
