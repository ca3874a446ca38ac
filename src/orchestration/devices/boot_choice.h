// Chooses the driver and the device on which the engine starts.
#pragma once

#include "orchestration/devices/device_catalogue.h"

namespace zelkor {

/// Makes the session, opens the best device that works, and writes its format into the configuration. It logs what it
/// tries; when nothing opens, the session is left closed and the configuration as it was. On the device lane.
void bootDeviceSetup(DeviceRig& rig, DeviceCatalogue& catalogue);

} // namespace zelkor
