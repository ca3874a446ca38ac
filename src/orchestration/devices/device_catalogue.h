// The tables of drivers and devices, and the questions that are put to them. Callers hold the device lock.
//
// To learn what a device offers it has to be made, which is slow and can disturb one that plays. So the table is kept
// until a rescan, and a description for as long as its device stays listed.
#pragma once

#include "orchestration/devices/device_entry.h"
#include "orchestration/devices/device_rig.h"

namespace zelkor {

using DeviceTable = std::vector<DeviceEntry>;

Names namesOf(const DeviceTable& table);
/// Only those with channels on that side.
Names namesOf(const DeviceTable& table, Direction direction);

class DeviceCatalogue {
public:
    struct SystemDefault {
        std::string name; ///< Empty when the current driver has none.
        bool wireless = false;
        bool isVirtual = false;
    };

    explicit DeviceCatalogue(DeviceRig& rig) : mRig(rig) {}

    // These are empty without a session.

    /// For each driver its outputs, then the devices that are only inputs.
    DeviceTable listDevices(bool rescan = false);
    /// The drivers that have an output. It rescans them, but at most every 3 s.
    Names listDrivers();
    CurrentDevice currentDevice() const;
    SystemDefault systemDefaultOutput() const;
    /// Rescans every driver.
    std::vector<double> deviceRates(const std::string& name, Direction direction);
    /// -1 when it is unknown.
    int32_t deviceChannelCount(const std::string& name, Direction direction, const std::string& driver);

    /// The preferred output as it is listed now, or nothing.
    std::string findPreferredOutput();
    /// The preferred input, else the last one used, as it is listed now; nothing while inputs are off.
    std::string inputToReopen();
    /// Whether the name stands for the system's default, and not for a real device that is called so.
    bool isSystemDefaultEntry(const std::string& name);

    /// The next listing is made afresh from the session's lists.
    void forgetTable() { deviceListCache.clear(); }

    // These need a session.

    void rescan(const std::string& driver);
    std::string usableDefaultDevice(const std::string& driver, Direction direction) const;
    /// The default devices of `driver` (empty: the current one), or of the first driver that has any.
    smoothie::OpenRequest defaultOpenRequest(int32_t inputs, int32_t outputs, std::string driver = {}) const;
    /// Opens those, as they are; the session's text of failure, empty on success.
    std::string openDefaultDevices(int32_t inputs, int32_t outputs, std::string driver = {});
    /// The active driver if it has a default output, else the first that has, else nothing.
    std::string driverWithDefaultOutput();

private:
    using DescriptionKey = std::tuple<std::string, std::string, Direction>;
    using Descriptions = std::map<DescriptionKey, smoothie::DeviceDescription>;

    Names visibleNames(const std::string& driver, Direction direction) const;
    void addToTable(const std::string& driver, const std::string& name, Direction direction, Descriptions& earlier);
    const smoothie::DeviceDescription* describe(const DescriptionKey& key, Descriptions& earlier);

    DeviceRig& mRig;
    struct DriverListCache {
        Names names;
        int64_t listedAt = 0; ///< Milliseconds.
    };

    DeviceTable deviceListCache;
    Descriptions deviceDescriptionCache; ///< Of the devices seen in the last listing.
    DriverListCache driverListCache;
};

} // namespace zelkor
