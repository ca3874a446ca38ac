/*
 * Keeps at most one device open on a list of drivers and passes its audio to the attached
 * processor. `open` either stops the device for reuse or replaces it, and `startDevice` then opens
 * it, records the request, prepares the processor and starts the stream. `mDevice` says that a
 * device exists and `mRequest` that it was opened; a failure at any step ends in `close`, which
 * clears both. The owner's thread and the audio thread meet in two atomics, the processor pointer
 * and the callback flag.
 */
#include "orchestration/devices/session/device_session.h"

#include "platform/float_mode.h"
#include "zuzarader/base/text.h"

#include <algorithm>
#include <thread>

namespace zelkor::smoothie {
namespace {

constexpr int32_t kMaxDeviceChannels = 1024;
constexpr double kLowestGoodRate = 44100;

// Trims blanks at both ends and lowers the letters, so " HDMI 1\n" and "hdmi 1" become equal. For
// blanks alone the first search finds nothing and `min` cuts the whole text; the last search then
// gives npos, and npos + 1 is 0, so the result is empty.
std::string looseForm(std::string_view name) {
    constexpr std::string_view kBlanks = " \t\r\n";
    name.remove_prefix(std::min(name.find_first_not_of(kBlanks), name.size()));
    return lowerAscii(name.substr(0, name.find_last_not_of(kBlanks) + 1));
}

// The match is loose, but `createDevice` later gets the name as the request spells it.
bool typeHasDevice(const Driver& driver, Direction direction, const std::string& name) {
    return std::ranges::count(driver.deviceNames(direction), looseForm(name), looseForm) > 0;
}

// Tries the wanted rate, then the device's current one, then the lowest offer from 44100 up, then
// the first offer. With {8000, 48000, 96000} offered, 44100 wanted and 0 current, the result is
// 48000; with {8000, 16000} it is 8000. No offers give 0.
double chooseRate(const std::vector<double>& offered, double wanted, double current) {
    for (const double rate : {wanted, current})
        if (rate > 0 && std::ranges::count(offered, rate) > 0)
            return rate;

    std::optional<double> lowestGood;
    for (const double rate : offered)
        if (rate >= kLowestGoodRate)
            lowestGood = std::min(rate, lowestGood.value_or(rate));
    return lowestGood.value_or(offered.empty() ? 0 : offered.front());
}

// Channel counts are only clamped to 0..1024 here, not to what the device has; leaving out the
// excess is up to `Device::open`. A side without a device name gets 0 channels whatever the
// request says.
StreamFormat chooseFormat(const Device& device, const OpenRequest& request) {
    const DeviceDescription offers = device.describe();
    const StreamFormat& wanted = request.format;
    const bool bufferListed = wanted.bufferSize > 0 && std::ranges::count(offers.bufferSizes, wanted.bufferSize) > 0;
    return {.rate = chooseRate(offers.rates, wanted.rate, device.format().rate),
            .bufferSize = bufferListed ? wanted.bufferSize : device.defaultBufferSize(),
            .outputs = request.output.empty() ? 0 : std::clamp(wanted.outputs, 0, kMaxDeviceChannels),
            .inputs = request.input.empty() ? 0 : std::clamp(wanted.inputs, 0, kMaxDeviceChannels)};
}

} // namespace

DeviceSession::DeviceSession(const DriverOptions& options, const DriverFactory& factory)
    : mSettleTime(factory.switchSettleTime()), mDrivers(factory.makeDeviceTypes(options)) {
    // The scan comes first because `deviceNames` answers as of the last one. The first driver that
    // lists a device then becomes the current one, or the first of all when none does.
    for (const auto& driver : mDrivers)
        driver->scan();

    const Names names = driverNames();
    const auto withDevice = std::ranges::find_if(names, [&](const std::string& name) { return listsAnyDevice(name); });
    if (!names.empty())
        mCurrentDriver = withDevice != names.end() ? *withDevice : names.front();
}

std::string DeviceSession::open(OpenRequest request) {
    if (request.driver.empty())
        request.driver = mCurrentDriver;
    Driver* driver = findDriver(request.driver);
    if (!driver) {
        close();
        return "No such driver: " + request.driver;
    }
    // `mRequest` holds the format that was granted, not the one asked for. Asking again for 44100
    // after getting 48000 is therefore a difference and restarts the device. While `mRequest` is
    // empty the comparison is false, so `mDevice` is not touched.
    if (request == mRequest && !mDevice->status().mustReopen)
        return {};

    // Set before anything can fail, so the chosen driver stays current even if its device does not
    // open.
    mCurrentDriver = request.driver;
    std::string error;
    // With the same driver and names only the format differs, so the device object is kept and
    // opened again.
    if (mRequest && request.driver == mRequest->driver && request.output == mRequest->output &&
        request.input == mRequest->input)
        stopDevice();
    else
        error = replaceDevice(*driver, request);

    if (error.empty())
        error = startDevice(std::move(request));
    if (!error.empty())
        close();
    return error;
}

std::string DeviceSession::replaceDevice(Driver& driver, const OpenRequest& request) {
    // Read before `close`, which clears `mRequest`.
    const bool changesDriver = mRequest && mRequest->driver != request.driver;
    close();
    if (request.output.empty() && request.input.empty())
        return "Nothing to open: the request names no output and no input";
    // The wait is needed only between two drivers, when the old one may still hold the hardware.
    // It blocks the caller.
    if (changesDriver)
        std::this_thread::sleep_for(mSettleTime);

    if (!request.output.empty() && !typeHasDevice(driver, Direction::output, request.output))
        return "No such device: " + request.output;
    if (!request.input.empty() && !typeHasDevice(driver, Direction::input, request.input))
        return "No such device: " + request.input;

    mDevice = driver.createDevice(request.output, request.input);
    if (!mDevice)
        return "Can't open '" + (request.output.empty() ? request.input : request.output) + "' on " + request.driver;
    return {};
}

std::string DeviceSession::startDevice(OpenRequest request) {
    const StreamFormat format = chooseFormat(*mDevice, request);
    if (format.outputs == 0 && format.inputs == 0)
        return "Nothing to open: the request asks for no channels";
    if (std::string error = mDevice->open(format); !error.empty())
        return error;

    // From here the request carries the real format, which `startInfo` reads.
    request.format = mDevice->format();
    // Set before `start`, so that if `start` fails, `close` still goes through `stopDevice` and
    // the processor gets a `stopped` for its `aboutToStart`. If `open` failed above, it stays
    // empty and the processor hears nothing.
    mRequest = std::move(request);
    // The processor must be ready before the first callback, which may come during `start`.
    if (Processor* processor = mProcessor.load())
        processor->aboutToStart(startInfo());
    return mDevice->start(*this);
}

void DeviceSession::stopDevice() {
    if (!mRequest)
        return;
    // Returns after the last callback, so `stopped` below cannot overlap `process`.
    mDevice->stop();
    mRequest.reset();
    if (Processor* processor = mProcessor.load())
        processor->stopped();
}

void DeviceSession::close() {
    stopDevice();
    mDevice.reset();
}

void DeviceSession::attach(Processor& processor) {
    // Prepared before the pointer is stored, since a running audio thread may use the processor as
    // soon as it sees it.
    if (isOpen())
        processor.aboutToStart(startInfo());
    mProcessor.store(&processor);
}

void DeviceSession::detach() {
    // The callback raises its flag and then reads the pointer; this clears the pointer and then reads the flag. In
    // one total order, either the callback sees no processor or this sees the callback.
    Processor* processor = mProcessor.exchange(nullptr);
    // Waits for a callback that may have read the old pointer. A later one finds null and plays
    // silence.
    while (mInCallback.load())
        std::this_thread::yield();
    if (processor && isOpen())
        processor->stopped();
}

void DeviceSession::process(std::span<const float* const> inputs, std::span<float* const> outputs, uint32_t frames,
                            const ProcessContext& context) {
    const platform::ScopedFlushToZero flushToZero;
    // Must stay sequentially consistent, as the default is. With a weaker order the load below
    // could take effect first, and `detach` could miss a callback that holds the pointer.
    mInCallback.store(true);
    if (Processor* processor = mProcessor.load()) {
        processor->process(inputs, outputs, frames, context);
    } else {
        // The buffers are cleared because nobody else fills them; a channel pointer may be null.
        for (float* channel : outputs)
            if (channel)
                std::fill_n(channel, frames, 0.0f);
    }
    // Release is enough here: when `detach` reads false, it also sees all that the processor
    // wrote.
    mInCallback.store(false, std::memory_order_release);
}

// Needs both `mRequest` and `mDevice`, so it is called only after a successful open.
DeviceStartInfo DeviceSession::startInfo() const {
    const StreamFormat& format = mRequest->format;
    DeviceStartInfo info{mRequest->driver,
                         mDevice->name(),
                         format.rate,
                         format.bufferSize,
                         format.inputs,
                         format.outputs,
                         mDevice->latencyFrames(Direction::input),
                         mDevice->latencyFrames(Direction::output),
                         {}};
    // The size before the push is the index of the channel being added. With four names and two
    // outputs in use, the flags are true, true, false, false.
    for (const std::string& name : mDevice->outputChannelNames())
        info.outputChannels.push_back({name, std::ssize(info.outputChannels) < format.outputs});
    return info;
}

std::optional<DeviceSnapshot> DeviceSession::snapshot() const {
    if (!mRequest)
        return std::nullopt;
    DeviceSnapshot snapshot{.driver = mRequest->driver,
                            .name = mDevice->name(),
                            .inputName = {},
                            .format = mRequest->format,
                            .offers = mDevice->describe(),
                            .outputLatency = mDevice->latencyFrames(Direction::output),
                            .inputLatency = mDevice->latencyFrames(Direction::input)};
    if (snapshot.format.inputs > 0)
        snapshot.inputName = mRequest->input.empty() ? snapshot.name : mRequest->input;
    return snapshot;
}

// Names are compared exactly here, unlike device names. Null for an unknown driver, which the
// callers turn into an empty answer.
Driver* DeviceSession::findDriver(const std::string& name) const {
    const auto found = std::ranges::find(mDrivers, name, &Driver::name);
    return found != mDrivers.end() ? found->get() : nullptr;
}

Names DeviceSession::driverNames() const {
    Names names;
    for (const auto& driver : mDrivers)
        names.push_back(driver->name());
    return names;
}

bool DeviceSession::setCurrentDriver(const std::string& driver) {
    if (isOpen() || !hasDriver(driver))
        return false;
    mCurrentDriver = driver;
    return true;
}

void DeviceSession::rescan(const std::string& driver) {
    if (Driver* found = findDriver(driver))
        found->scan();
}

Names DeviceSession::deviceNames(const std::string& driver, Direction direction) const {
    const Driver* found = findDriver(driver);
    return found ? found->deviceNames(direction) : Names{};
}

bool DeviceSession::listsAnyDevice(const std::string& driver) const {
    return !deviceNames(driver, Direction::output).empty() || !deviceNames(driver, Direction::input).empty();
}

std::string DeviceSession::defaultDeviceName(const std::string& driver, Direction direction) const {
    const Driver* found = findDriver(driver);
    return found ? found->defaultDeviceName(direction) : "";
}

ProbeResult DeviceSession::probe(const std::string& driver, const std::string& device) const {
    const Driver* found = findDriver(driver);
    return found ? found->probe(device) : ProbeResult{};
}

std::optional<DeviceDescription> DeviceSession::describeDevice(const std::string& driver, const std::string& device,
                                                               Direction direction) {
    Driver* found = findDriver(driver);
    if (!found)
        return std::nullopt;
    // The other side's name is left empty, so the description covers one direction only. The
    // device is destroyed on return.
    const auto made =
        direction == Direction::output ? found->createDevice(device, "") : found->createDevice("", device);
    return made ? std::optional(made->describe()) : std::nullopt;
}

} // namespace zelkor::smoothie
