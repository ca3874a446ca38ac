// The drivers of the machine and the one device that is open on them.
//
// It keeps no lock: its owner lets one thread at a time call it. Any call may wait for a driver. The device's audio
// thread sees only the attached processor, without lock or allocation.
#pragma once

#include "orchestration/devices/session/driver.h"

#include <atomic>
#include <optional>

namespace zelkor::smoothie {

struct OpenRequest {
    std::string driver;  ///< Empty: the current one.
    std::string output;  ///< Empty: none.
    std::string input;   ///< Empty: none.
    StreamFormat format; ///< A rate or buffer size that the device does not list is replaced by one that it does.

    void dropInput() {
        input.clear();
        format.inputs = 0;
    }

    bool operator==(const OpenRequest&) const = default;
};

struct DeviceSnapshot {
    std::string driver;
    std::string name;
    std::string inputName; ///< Empty while no input channel is in use.
    StreamFormat format;
    DeviceDescription offers;
    int32_t outputLatency = 0; ///< Frames.
    int32_t inputLatency = 0;
};

class DeviceSession final : private DeviceCallback {
public:
    DeviceSession(const DriverOptions& options, const DriverFactory& factory);
    DeviceSession(const DeviceSession&) = delete;
    DeviceSession& operator=(const DeviceSession&) = delete;
    ~DeviceSession() { close(); }

    /// Opens and starts a device in place of the open one. Returns why it could not, and is then closed.
    [[nodiscard]] std::string open(OpenRequest request);
    void close();
    bool isOpen() const { return mDevice != nullptr; }

    /// The processor hears of every start and stop from now on, and is given the audio. Without one there is silence.
    void attach(Processor& processor);
    /// Returns after the processor's last call.
    void detach();

    std::optional<DeviceSnapshot> snapshot() const;
    /// The request that opened the device, with the format that it really got.
    const std::optional<OpenRequest>& currentRequest() const { return mRequest; }
    DeviceStatus deviceStatus() const { return mDevice ? mDevice->status() : DeviceStatus{}; }

    // An unknown driver has no devices.
    Names driverNames() const;
    bool hasDriver(const std::string& driver) const { return findDriver(driver) != nullptr; }
    const std::string& currentDriverName() const { return mCurrentDriver; }
    /// False, and nothing changes, while a device is open or when there is no such driver.
    bool setCurrentDriver(const std::string& driver);
    void rescan(const std::string& driver);
    Names deviceNames(const std::string& driver, Direction direction) const;
    bool listsAnyDevice(const std::string& driver) const;
    std::string defaultDeviceName(const std::string& driver, Direction direction) const;
    ProbeResult probe(const std::string& driver, const std::string& device) const;
    /// Makes the device for a moment, without opening it.
    std::optional<DeviceDescription> describeDevice(const std::string& driver, const std::string& device,
                                                    Direction direction);

private:
    Driver* findDriver(const std::string& name) const;
    std::string replaceDevice(Driver& driver, const OpenRequest& request);
    std::string startDevice(OpenRequest request);
    void stopDevice();
    DeviceStartInfo startInfo() const;

    void process(std::span<const float* const> inputs, std::span<float* const> outputs, uint32_t frames,
                 const ProcessContext& context) override;

    const std::chrono::milliseconds mSettleTime;
    const std::vector<std::unique_ptr<Driver>> mDrivers;
    std::string mCurrentDriver;
    std::unique_ptr<Device> mDevice;
    std::optional<OpenRequest> mRequest; ///< Set while the device runs.
    std::atomic<Processor*> mProcessor = nullptr;
    std::atomic<bool> mInCallback = false;
};

} // namespace zelkor::smoothie
