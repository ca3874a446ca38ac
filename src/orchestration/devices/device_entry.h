// What the engine tells of the machine's audio devices.
#pragma once

#include "orchestration/devices/session/device_session.h"

namespace zelkor {

/// One device of one driver.
struct DeviceEntry {
    std::string name;
    std::string driver;
    /// A count that could not be learned reads as 2 outputs or 1 input; lists that could not are empty.
    smoothie::DeviceDescription offers;
    bool hasOutputs = false; ///< The count was learned, not assumed.
    bool hasInputs = false;
    bool wireless = false; ///< Left out of listings.
    bool pairable = true;
    std::string annotation = {};
};

/// All empty and 0 while no device is open.
struct CurrentDevice : smoothie::DeviceSnapshot {
    int32_t blockSize = 0;
};

} // namespace zelkor
