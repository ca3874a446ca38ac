// What the device session asks of an audio driver and of its devices.
//
// One thread at a time calls a driver or a device. A device calls back from an audio thread of its own, and a driver
// sends its notices from any thread, until it is destroyed. Failures are texts; an empty one is success.
#pragma once

#include "core/device_processor.h"

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <vector>

namespace zelkor {
class DriverRegistry;
}

namespace zelkor::smoothie {

using Names = std::vector<std::string>;

enum class Direction { output, input };

/// Bits, so that notices can gather in one word.
enum class DeviceChange : uint32_t {
    devicesChanged = 1,       ///< A device came or went.
    currentDeviceChanged = 4, ///< The open device cannot carry on as it was opened.
};

struct DeviceDescription {
    std::vector<double> rates;
    std::vector<int32_t> bufferSizes;
    int32_t outputs = 0;
    int32_t inputs = 0;

    int32_t channels(Direction direction) const { return direction == Direction::output ? outputs : inputs; }
};

/// What a driver knows of a device without making it.
struct ProbeResult {
    bool wireless = false;
    bool isVirtual = false;
    bool pairable = true; ///< It can run together with another device's input.
    DeviceDescription known = {{}, {}, -1, -1};
    std::string note = {};
};

struct StreamFormat {
    double rate = 0;
    int32_t bufferSize = 0;
    int32_t outputs = 0; ///< Channels in use, counted from the device's first.
    int32_t inputs = 0;

    bool operator==(const StreamFormat&) const = default;
};

struct DeviceStatus {
    bool alive = false;
    bool mustReopen = false;
    double reportedRate = 0;      ///< 0: unknown.
    int32_t reportedOutputs = -1; ///< -1: unknown.
    int32_t reportedInputs = -1;
    int32_t reportedBuffer = 0; ///< 0: unknown.
};

class DeviceCallback {
public:
    virtual void process(std::span<const float* const> inputs, std::span<float* const> outputs, uint32_t frames,
                         const ProcessContext& context) = 0;

protected:
    ~DeviceCallback() = default;
};

/// An output, an input, or one of each that run together. Destroying it closes it.
class Device {
public:
    virtual ~Device() = default;

    virtual std::string name() const = 0;
    virtual DeviceDescription describe() const = 0;
    virtual Names outputChannelNames() const = 0;
    virtual int32_t defaultBufferSize() const = 0;

    /// May be called again after `stop`. Channels that the device lacks are left out.
    virtual std::string open(const StreamFormat& wanted) = 0;
    virtual std::string start(DeviceCallback& callback) = 0;
    /// Returns after the last callback.
    virtual void stop() = 0;

    /// What it really runs at. Before `open` only the rate counts, and may be 0.
    virtual StreamFormat format() const = 0;
    virtual int32_t latencyFrames(Direction direction) const = 0;
    virtual DeviceStatus status() const = 0;
};

class Driver {
public:
    virtual ~Driver() = default;

    virtual std::string name() const = 0;
    virtual void scan() = 0;

    /// As of the last scan.
    virtual Names deviceNames(Direction direction) const = 0;
    virtual std::string defaultDeviceName(Direction direction) const {
        const Names names = deviceNames(direction);
        return names.empty() ? "" : names.front();
    }
    virtual ProbeResult probe(const std::string& /*device*/) const { return {}; }

    /// Either name may be empty, and the device then has no channels on that side. Null when there is no such device.
    virtual std::unique_ptr<Device> createDevice(const std::string& output, const std::string& input) = 0;
};

struct DriverOptions {
    std::string clientName;                           ///< What a sound server is to call us.
    std::function<void(DeviceChange)> onDeviceChange; ///< Never empty; short, and safe on any thread.
};

class DriverFactory {
public:
    virtual ~DriverFactory() = default;

    /// The drivers, in the order in which they are listed.
    virtual std::vector<std::unique_ptr<Driver>> makeDeviceTypes(const DriverOptions& options) const = 0;

    /// How long one of these drivers may take to give up the hardware before another can have it.
    virtual std::chrono::milliseconds switchSettleTime() const { return std::chrono::milliseconds(1500); }

    /// Where the libraries behind an "ASIO" driver are registered, if anywhere.
    virtual const DriverRegistry* registry() const { return nullptr; }
};

} // namespace zelkor::smoothie
