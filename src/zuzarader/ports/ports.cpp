/*
 * Puts ports behind ids: registering builds a Port and stores it in the registry, and the other
 * calls look it up by id and act on it while it is held in use. Audio for the engine enters an
 * input port through zuzarader_ports_write_interleaved and leaves through zuzarader_ports_read;
 * zuzarader_ports_write fills output ports. The direction is checked on each transfer, so a call
 * on the wrong kind of port moves no frames.
 */
#include "zuzarader/ports/ports.h"

#include "zuzarader/base/text.h"
#include "zuzarader/binding/thread_binding.h"
#include "zuzarader/ports/port_record.h"

#include <algorithm>
#include <bit>

namespace zuzarader {
namespace {

constexpr uint32_t kMinCapacity = 16;
constexpr uint32_t kMaxCapacity = 1 << 24;

} // namespace

// Made where PortRegistry is complete, so the shared pointer can destroy it for callers who see
// only its declaration.
std::shared_ptr<PortRegistry> makePortRegistry() { return std::make_shared<PortRegistry>(); }

PortId zuzarader_ports_register(PortRegistry* registry, std::string_view name, PortDirection direction,
                                uint32_t channels, uint32_t capacityFrames) try {
    // An enum class can hold values other than its named ones, so the direction is compared with
    // the two that are valid.
    if (!registry || (direction != PortDirection::input && direction != PortDirection::output) || channels == 0 ||
        channels > kMaxPortChannels)
        return 0;
    const ScopedBulkBinding bulk;
    // Clamping comes first, since rounding up a value above 2^31 is undefined. The upper limit is
    // itself a power of two, so rounding cannot pass it: 0 gives 16, and 1000 gives 1024.
    const uint32_t capacity = std::bit_ceil(std::clamp(capacityFrames, kMinCapacity, kMaxCapacity));
    return registry->insert(std::make_unique<Port>(zelkor::repairUtf8(name), direction, channels, capacity));
} catch (const std::exception&) {
    // A failure while repairing the name or allocating the ring ends here as the id 0 and does not
    // reach the caller as an exception.
    return 0;
}

void zuzarader_ports_unregister(PortRegistry* registry, PortId id) {
    if (registry)
        registry->remove(id);
}

bool zuzarader_ports_exists(PortRegistry* registry, PortId id) {
    return withSlot(registry, id, [](Port&) { return true; });
}

std::string_view zuzarader_ports_name(PortRegistry* registry, PortId id) {
    return withSlot(registry, id, [](Port& port) { return std::string_view(port.name); });
}

uint32_t zuzarader_ports_channels(PortRegistry* registry, PortId id) {
    return withSlot(registry, id, [](Port& port) { return port.ring.channels(); });
}

PortDirection zuzarader_ports_direction(PortRegistry* registry, PortId id) {
    return withSlot(registry, id, [](Port& port) { return port.direction; });
}

uint32_t zuzarader_ports_write_interleaved(PortRegistry* registry, PortId id, std::span<const float> samples) {
    return withSlot(registry, id, [&](Port& port) {
        // Frames that do not fit show only in the returned number; this path neither counts
        // overruns nor calls the hook.
        return port.direction == PortDirection::input ? port.ring.ring_write_interleaved(samples) : 0;
    });
}

uint32_t zuzarader_ports_read(PortRegistry* registry, PortId id, std::span<float* const> channels, uint32_t frames) {
    channels = channels.first(std::min<size_t>(channels.size(), kMaxPortChannels));
    // Looked up by hand and not through withSlot, because a failed lookup must still silence the
    // buffers below.
    if (registry) {
        if (const auto port = registry->use(id); port && port->direction == PortDirection::input) {
            const uint32_t read = port->ring.ring_read_channels(channels, frames);
            // With 256 frames wanted and 200 there, 56 are added. Relaxed order is enough for a
            // count that guards no other data.
            if (read < frames)
                port->underruns.fetch_add(frames - read, std::memory_order_relaxed);
            if (port->notify_hook)
                port->notify_hook(id);
            return read;
        }
    }
    // Reached for a null registry, an id without a port, or an output port. The caller's buffers
    // may hold old samples, so they are cleared.
    for (float* buffer : channels)
        if (buffer)
            std::fill_n(buffer, frames, 0.f);
    return 0;
}

uint32_t zuzarader_ports_write(PortRegistry* registry, PortId id, std::span<const float* const> channels,
                               uint32_t frames) {
    // The return type is spelled out because the plain 0 and the uint32_t would otherwise deduce
    // different types.
    return withSlot(registry, id, [&](Port& port) -> uint32_t {
        if (port.direction != PortDirection::output)
            return 0;
        const uint32_t written = port.ring.ring_write_channels(channels, frames);
        if (written < frames)
            port.overruns.fetch_add(frames - written, std::memory_order_relaxed);
        if (port.notify_hook)
            port.notify_hook(id);
        return written;
    });
}

uint32_t zuzarader_ports_readable(PortRegistry* registry, PortId id) {
    return withSlot(registry, id, [](Port& port) { return port.ring.readable(); });
}

uint32_t zuzarader_ports_writable(PortRegistry* registry, PortId id) {
    return withSlot(registry, id, [](Port& port) { return port.ring.writable(); });
}

uint32_t zuzarader_ports_read_position(PortRegistry* registry, PortId id) {
    // Keeps the low 32 bits. Unsigned subtraction of two such positions still gives the right
    // distance across the wrap, if that is below 2^32.
    return withSlot(registry, id, [](Port& port) { return static_cast<uint32_t>(port.ring.readPosition()); });
}

uint32_t zuzarader_ports_write_position(PortRegistry* registry, PortId id) {
    return withSlot(registry, id, [](Port& port) { return static_cast<uint32_t>(port.ring.writePosition()); });
}

uint64_t zuzarader_ports_underruns(PortRegistry* registry, PortId id) {
    return withSlot(registry, id, [](Port& port) { return port.underruns.load(); });
}

} // namespace zuzarader
