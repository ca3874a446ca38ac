// A list of MIDI ports or of game controllers, as clients see it.
#pragma once

#include "zuzarader/base/osc_writer.h"

#include <string>

namespace zuzarader {

struct ListedDevice {
    std::string slug;
    bool enabled;

    bool operator==(const ListedDevice&) const = default;
};

using DeviceList = std::vector<ListedDevice>;

/// Adds the count, and then each slug with its flag.
inline void addDeviceList(zelkor::OscWriter& writer, const DeviceList& devices) {
    writer.add(static_cast<int32_t>(devices.size()));
    for (const ListedDevice& device : devices)
        writer.add(device.slug, int32_t{device.enabled});
}

} // namespace zuzarader
