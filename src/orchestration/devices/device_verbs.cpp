/*
 * Serves the OSC requests about devices, drivers and inputs, and builds their replies. The
 * constructor registers one handler per address; a handler takes its arguments at once and, for
 * work on the devices, usually posts a job through onLane, which runs it under the device lock.
 * Replies go back to the source that asked. A device switch is different: it is acknowledged
 * straight away, may be debounced, and its outcome is sent later by the reporter. Requests that
 * change something successfully are mostly followed by a fresh device report.
 */
#include "orchestration/devices/device_verbs.h"

#include "orchestration/engine_parts.h"
#include "zuzarader/base/osc_writer.h"

namespace zelkor {
namespace {

// In bytes, for the output and the input separately. A name of exactly 1024 still passes.
constexpr size_t kLongestName = 1024;

/// The next argument when it has this type; otherwise it stays for the next taker.
template <class Value>
Value takeOptional(OscArguments& arguments) {
    // Starts as zero or empty, which is what the caller gets when the argument is absent or has
    // another type. For a switch sent as a name and the integer 256, the rate stays 0 and 256 is
    // read as the buffer size.
    Value value{};
    arguments.read(value);
    return value;
}

// Makes a copy that owns its text, so a job can still use the name after the handler has returned.
std::string takeName(OscArguments& arguments) { return std::string(takeOptional<std::string_view>(arguments)); }

/// Cuts a long name between two UTF-8 characters.
std::string abbreviated(const std::string& name) {
    // Bytes of the form 10xxxxxx continue a character, so the cut moves back until it stands
    // before a first byte. If a three-byte character fills bytes 63 to 65, the cut goes from 64 to
    // 63 and the whole character is dropped.
    size_t end = 64;
    if (name.size() <= end)
        return name;
    while (end > 0 && (name[end] & 0xC0) == 0x80)
        --end;
    return name.substr(0, end) + "…";
}

// The replies whose length depends on what they carry.

BuiltOscMessage buildDeviceListReply(const DeviceEntry& entry) {
    // One message per device. The rates come last because their number varies: a reader takes
    // everything after the fourth argument as a rate.
    return buildOscMessageWith("/zuzarader/devices/list.reply", [&](OscWriter& writer) {
        writer.add(entry.name, entry.driver, entry.offers.outputs, entry.offers.inputs);
        for (const double rate : entry.offers.rates)
            writer.add(float(rate));
    });
}

BuiltOscMessage buildCurrentDeviceReply(const CurrentDevice& device) {
    // Bound by position, so the names have to follow the order of the fields in the format.
    // Swapping two fields of the same type there would swap them in the reply without an error.
    const auto [rate, buffer, outputs, inputs] = device.format;
    return buildOscMessage("/zuzarader/devices/current.reply", device.name, device.driver, float(rate), buffer, outputs,
                           inputs);
}

BuiltOscMessage buildReopenReply(bool started, const std::string& status) {
    return buildOscMessage("/zuzarader/devices/reopen.reply", int32_t(started), status);
}

/// `error` is empty when the mode was set.
BuiltOscMessage buildDeviceModeReply(const std::string& pinned, const std::string& error) {
    constexpr std::string_view kAddress = "/zuzarader/devices/mode.reply";
    // The pinned output comes first either way; the number after it tells whether an error text
    // follows.
    return error.empty() ? buildOscMessage(kAddress, pinned, 1) : buildOscMessage(kAddress, pinned, 0, error);
}

BuiltOscMessage buildDriverListReply(const std::string& current, const Names& drivers) {
    // The first name is the driver in use, and the list starts after it. That driver can appear a
    // second time there.
    return buildOscMessageWith("/zuzarader/drivers/list.reply", [&](OscWriter& writer) {
        writer.add(current);
        for (const std::string& driver : drivers)
            writer.add(driver);
    });
}

/// `current` is the driver in use after the switch.
BuiltOscMessage buildDriverSwitchReply(const SwitchResult& result, const std::string& current) {
    constexpr std::string_view kAddress = "/zuzarader/drivers/switch.reply";
    return result.ok ? buildOscMessage(kAddress, 1, current, float(result.rate), result.buffer)
                     : buildOscMessage(kAddress, 0, result.error);
}

/// `channels` are those in effect.
BuiltOscMessage buildInputsEnableReply(const SwitchResult& result, int32_t channels) {
    constexpr std::string_view kAddress = "/zuzarader/inputs/enable.reply";
    if (!result.ok)
        return buildOscMessage(kAddress, 0, result.error);
    // The switch counts as done when only the output opened, but here the input was the point.
    return result.inputDropped ? buildOscMessage(kAddress, 0, result.inputError)
                               : buildOscMessage(kAddress, 1, channels);
}

} // namespace

DeviceVerbs::DeviceVerbs(DeviceSide& devices) : mDevices(devices) {
    // Each handler shares one signature, so a single loop can register them all; a new verb needs
    // only a row here and its method.
    static constexpr std::pair<std::string_view, void (DeviceVerbs::*)(int32_t, OscArguments)> kVerbs[] = {
        {"/zuzarader/devices/list", &DeviceVerbs::listDevices},
        {"/zuzarader/devices/current", &DeviceVerbs::currentDevice},
        {"/zuzarader/devices/switch", &DeviceVerbs::switchDevice},
        {"/zuzarader/devices/reopen", &DeviceVerbs::reopen},
        {"/zuzarader/devices/report", &DeviceVerbs::report},
        {"/zuzarader/devices/mode", &DeviceVerbs::setMode},
        {"/zuzarader/drivers/list", &DeviceVerbs::listDrivers},
        {"/zuzarader/drivers/switch", &DeviceVerbs::switchDriver},
        {"/zuzarader/inputs/enable", &DeviceVerbs::enableInputs},
    };
    // The registered functions keep `this`, so this object has to outlive any call that
    // engineControl makes to them.
    for (const auto& verb : kVerbs)
        devices.rig.engine.engineControl.addVerb(
            verb.first, [this, handler = verb.second](int32_t source, const OscMessage& request) {
                (this->*handler)(source, request.arguments());
            });
}

void DeviceVerbs::onLane(std::function<void()> job) {
    // The lock is taken inside the job, on the lane, so the thread that delivers the request does
    // not wait for a switch in progress. Jobs should capture by value, since the handler's locals
    // may be gone when they run.
    mDevices.rig.engine.lane.postToDeviceLane([this, job = std::move(job)] {
        const DeviceLock lock(mDevices.rig.deviceLock);
        job();
    });
}

void DeviceVerbs::reply(int32_t source, const std::vector<uint8_t>& message) const {
    mDevices.rig.engine.egress.send(source, message);
}

void DeviceVerbs::listDevices(int32_t source, OscArguments) {
    onLane([this, source] { replyDeviceList(source); });
}

void DeviceVerbs::replyDeviceList(int32_t source) {
    for (const DeviceEntry& entry : mDevices.catalogue.listDevices(true)) {
        if (!entry.wireless)
            reply(source, buildDeviceListReply(entry));
    }
    // Marks the end of the list, and is sent even when no device was listed, so a client need not
    // guess how many replies to expect.
    reply(source, buildOscMessage("/zuzarader/devices/list.done"));
}

void DeviceVerbs::currentDevice(int32_t source, OscArguments) {
    onLane([this, source] { reply(source, buildCurrentDeviceReply(mDevices.catalogue.currentDevice())); });
}

void DeviceVerbs::switchDevice(int32_t source, OscArguments arguments) {
    SwitchRequest request;
    // The order of these four calls is the order of the arguments in the message: output, rate,
    // buffer, input.
    request.output = takeName(arguments);
    request.rate = takeOptional<float>(arguments);
    request.buffer = takeOptional<int32_t>(arguments);
    request.input = takeName(arguments);
    // Every request gets a number, also one that is refused below.
    const uint64_t number = ++mSwitchRequests;
    // Confirms receipt only. Whether the switch worked is told later by the message from
    // finishSwitch or from the debounced path.
    reply(source, buildOscMessage("/zuzarader/devices/switch.reply", 1));

    if (request.output.size() > kLongestName || request.input.size() > kLongestName) {
        // The request is repeated in the final message, so its names are shortened first. Rate and
        // buffer fall back to their defaults here, as nothing will be opened.
        request = {abbreviated(request.output), abbreviated(request.input)};
        onLane([this, request] { finishSwitch(SwitchResult::of("no audio device has a name that long"), request); });
    } else if (request.output == kSystemOutput || request.output == kSystemDefaultEntry || request.input == kNoInput) {
        onLane([this, request, number] { switchAtOnce(request, number); });
    } else {
        mDevices.debounced.scheduleDeviceSwitch(std::move(request), number);
    }
}

// Going to the system's default and turning the inputs off do not wait; whatever else the request asks for does.
void DeviceVerbs::switchAtOnce(const SwitchRequest& request, uint64_t number) {
    // An empty mode goes back to following the system. The text that setDeviceMode returns becomes
    // the result.
    if (request.output == kSystemOutput || mDevices.catalogue.isSystemDefaultEntry(request.output))
        return finishSwitch(SwitchResult::of(mDevices.mode.setDeviceMode("")), request);

    if (request.input == kNoInput) {
        // Worked out before the inputs are turned off, because that switch may itself change which
        // device is open. "No input" with 48000 Hz asks for more; "no input" with the name of the
        // open output and no rate or buffer does not.
        const bool asksForMore = request.rate > 0 || request.buffer > 0 ||
                                 (!request.output.empty() && request.output != mDevices.rig.openDeviceName());
        const SwitchResult result = mDevices.switcher.enableInputs(0);
        if (!result.ok || !asksForMore)
            return finishSwitch(result, request);
    }
    // Reached with the rest of the request still to do; the final message is then left to the
    // debounced switch, so the client does not get two.
    mDevices.debounced.scheduleDeviceSwitch(request, number);
}

void DeviceVerbs::finishSwitch(SwitchResult result, const SwitchRequest& request) {
    // Fills in names the result left blank from what is open now, so the final message names real
    // devices even after a failure.
    const CurrentDevice device = mDevices.catalogue.currentDevice();
    if (result.output.empty())
        result.output = device.name;
    if (result.input.empty())
        result.input = device.inputName;
    mDevices.reporter.sendSwitchDone(result, request);
    if (result.ok)
        mDevices.reporter.reportDevices();
}

void DeviceVerbs::reopen(int32_t source, OscArguments) {
    // Asked directly, not through the lane, so the client hears at once whether a reopen was
    // started.
    const auto [started, status] = mDevices.recovery.requestReopen();
    reply(source, buildReopenReply(started, status));
}

void DeviceVerbs::report(int32_t, OscArguments) {
    // Notifications are turned on before the job is posted, so the report it makes already finds
    // them on.
    mDevices.rig.engine.egress.setSubscribed(NotifyEngine, true);
    onLane([this] { mDevices.reporter.reportDevices(); });
}

void DeviceVerbs::setMode(int32_t source, OscArguments arguments) {
    // The name is taken while the job is being built. The pinned output is read after the attempt,
    // so the reply shows the one in effect, also when the mode was rejected.
    onLane([this, source, mode = takeName(arguments)] {
        const std::string error = mDevices.mode.setDeviceMode(mode);
        reply(source, buildDeviceModeReply(mDevices.rig.choices.pinnedOutput, error));
    });
}

void DeviceVerbs::listDrivers(int32_t source, OscArguments) {
    onLane([this, source] { replyDriverList(source); });
}

void DeviceVerbs::replyDriverList(int32_t source) {
    const Names drivers = mDevices.catalogue.listDrivers();
    reply(source, buildDriverListReply(mDevices.rig.currentDriverName(), drivers));
}

void DeviceVerbs::switchDriver(int32_t source, OscArguments arguments) {
    onLane([this, source, driver = takeName(arguments)] {
        // The reply goes out before the device report, so the client learns the outcome first.
        // After a failure the driver name is left empty, as that reply carries only the error.
        const SwitchResult result = mDevices.switcher.switchDriver(driver);
        reply(source, buildDriverSwitchReply(result, result.ok ? mDevices.rig.currentDriverName() : ""));
        if (result.ok)
            mDevices.reporter.reportDevices();
    });
}

void DeviceVerbs::enableInputs(int32_t source, OscArguments arguments) {
    // An absent count reads as 0, which turns the inputs off.
    onLane([this, source, count = takeOptional<int32_t>(arguments)] {
        const SwitchResult result = mDevices.switcher.enableInputs(count);
        // A count below 0 asks for all the channels: the answer gives those in effect.
        reply(source, buildInputsEnableReply(result, mDevices.rig.config.inputChannels));
        // Also holds when the output opened but the input was dropped: the client is told of a
        // failure, yet the devices have changed and are reported.
        if (result.ok)
            mDevices.reporter.reportDevices();
    });
}

} // namespace zelkor
