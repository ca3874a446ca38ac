// What a port is behind its id. Private to the runtime and its tests: callers hold ids.
#pragma once

#include "zuzarader/heap/allocator.h"
#include "zuzarader/ports/port_ring.h"
#include "zuzarader/ports/ports.h"
#include "zuzarader/wait/slot_registry.h"

#include <string_view>

namespace zuzarader {

/// Called by the per-channel read and write after they have moved frames, on their thread, while the port is still in
/// use and so cannot be unregistered. Nothing in the server sets one.
struct PortNotifyHook {
    void (*function)(PortId id, void* context) = nullptr;
    void* context = nullptr;

    explicit operator bool() const { return function != nullptr; }
    void operator()(PortId id) const { function(id, context); }
};

struct Port : RuntimeRecord {
    Port(std::string_view name, PortDirection direction, uint32_t channels, uint32_t capacity)
        : ring(PortRing::ring_new(capacity, channels)), name(name, runtimeMemory()), direction(direction) {}

    PortRing ring;
    std::pmr::string name;
    PortDirection direction;
    std::atomic<uint64_t> underruns = 0; ///< Frames that per-channel reads wanted and did not find.
    std::atomic<uint64_t> overruns = 0;  ///< Frames that per-channel writes dropped for want of room.
    PortNotifyHook notify_hook;
};

struct PortRegistry : SlotRegistry<Port> {};

} // namespace zuzarader
