// The audio drivers of this system.
#pragma once

#include "orchestration/devices/session/driver.h"

namespace zelkor::smoothie {

inline constexpr const char* kJackDriver = "JACK";
inline constexpr const char* kAlsaDriver = "ALSA";

/// Each client of the JACK server that has audio ports is a device, hardware first; without a server there are none.
std::unique_ptr<Driver> makeJackDriver(const DriverOptions& options);

/// "default", when it opens and keeps time, and then the sound cards.
std::unique_ptr<Driver> makeAlsaDriver(const DriverOptions& options);

/// This system's drivers, in the order in which they are listed.
inline std::vector<std::unique_ptr<Driver>> makeDefaultDeviceTypes(const DriverOptions& options) {
    std::vector<std::unique_ptr<Driver>> drivers;
    drivers.push_back(makeAlsaDriver(options));
    drivers.push_back(makeJackDriver(options));
    return drivers;
}

class SystemDrivers final : public DriverFactory {
public:
    std::vector<std::unique_ptr<Driver>> makeDeviceTypes(const DriverOptions& options) const override {
        return makeDefaultDeviceTypes(options);
    }
};

} // namespace zelkor::smoothie
