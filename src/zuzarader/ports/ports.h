// Named rings that carry multichannel audio between the audio thread and one other thread.
//
// Any thread may call, but a port has one writer and one reader. Only registering allocates and only unregistering
// waits. A null registry or a stale id gives 0, false or nothing.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string_view>

namespace zuzarader {

struct PortRegistry;

/// Goes stale with its port, so it never reaches another's audio. 0 is no port.
using PortId = uint32_t;

enum class PortDirection : uint32_t {
    none = 0,
    input = 1,  ///< Into the engine.
    output = 2, ///< Out of the engine.
};

constexpr uint32_t kMaxPortChannels = 64;

/// Holds up to 64 ports. Its end unregisters them.
std::shared_ptr<PortRegistry> makePortRegistry();

/// The capacity is clamped to 16 .. 2^24 frames and rounded up to a power of two.
PortId zuzarader_ports_register(PortRegistry* registry, std::string_view name, PortDirection direction,
                                uint32_t channels, uint32_t capacityFrames);
/// Waits for the calls that are using the port.
void zuzarader_ports_unregister(PortRegistry* registry, PortId id);

bool zuzarader_ports_exists(PortRegistry* registry, PortId id);
/// Valid until the port is unregistered.
std::string_view zuzarader_ports_name(PortRegistry* registry, PortId id);
uint32_t zuzarader_ports_channels(PortRegistry* registry, PortId id);
PortDirection zuzarader_ports_direction(PortRegistry* registry, PortId id);

/// Feeds an input port as many whole frames as fit, and returns that number.
uint32_t zuzarader_ports_write_interleaved(PortRegistry* registry, PortId id, std::span<const float> samples);

/// Takes up to `frames` from an input port, and returns how many. Every buffer that is not null gets `frames` samples,
/// with zeros for whatever the port lacks.
uint32_t zuzarader_ports_read(PortRegistry* registry, PortId id, std::span<float* const> channels, uint32_t frames);

/// Gives an output port as many of `frames` as fit, and returns that number. Null and missing buffers are silence.
uint32_t zuzarader_ports_write(PortRegistry* registry, PortId id, std::span<const float* const> channels,
                               uint32_t frames);

uint32_t zuzarader_ports_readable(PortRegistry* registry, PortId id);
uint32_t zuzarader_ports_writable(PortRegistry* registry, PortId id);
/// Frames since the port was made, modulo 2^32.
uint32_t zuzarader_ports_read_position(PortRegistry* registry, PortId id);
uint32_t zuzarader_ports_write_position(PortRegistry* registry, PortId id);
/// Frames that reads wanted and did not find.
uint64_t zuzarader_ports_underruns(PortRegistry* registry, PortId id);

} // namespace zuzarader
