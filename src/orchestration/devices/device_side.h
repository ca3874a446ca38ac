// The collaborators of the device side, each built on those before it.
#pragma once

#include "orchestration/devices/debounced_switch.h"
#include "orchestration/devices/hot_plug.h"

namespace zelkor {

struct DeviceSide {
    explicit DeviceSide(EngineParts& engine) : rig(engine) {}

    DeviceRig rig;
    DeviceCatalogue catalogue{rig};
    DeviceReporter reporter{rig, catalogue};
    DeviceSwitcher switcher{rig, catalogue, reporter};
    DebouncedSwitch debounced{rig, reporter, switcher};
    DeviceMode mode{rig, catalogue, reporter, switcher};
    DeviceRecovery recovery{rig, catalogue, reporter, switcher, mode};
    HotPlug hotPlug{rig, catalogue, reporter, switcher, mode, recovery};
};

} // namespace zelkor
