// A core's outbound destinations, MIDI ports and OSC peers, which deliver each message when its time comes.
//
// Any thread may call. Sending takes no lock and allocates nothing, so the audio thread may: the message is copied into
// a cell that was made with the sink, and one thread for the whole process delivers it. Adding may wait for a name
// to resolve, and removing for a delivery. A null service or a stale id gives 0, false or nothing.
#pragma once

#include "zuzarader/base/bytes.h"
#include "zuzarader/log/log.h"
#include "zuzarader/osc/time_tag.h"

#include <memory>

namespace zuzarader {

struct SinkService;

/// Goes stale with its sink. 0 is no sink.
using SinkId = uint32_t;

constexpr uint32_t kMaxSinks = 64;

/// What one sink keeps of the messages that are not yet due. Beyond that they stay in its cells, and once those are
/// full its sends fail.
constexpr size_t kMaxHeldMessages = 8192;
constexpr size_t kMaxHeldBytes = 1 << 20;

enum class SinkType : uint32_t {
    none = 0,
    midi = 1, ///< The target is an output port's name, or "*" for every open one.
    osc = 2,  ///< The target is "host:port" or "[address]:port".
};

/// One size of cell in a sink's queues.
struct SinkCellClass {
    uint32_t bytes;
    uint32_t count;
};

/// Takes the messages of MIDI sinks at once, on the sender's thread, in place of the MIDI ports.
struct MidiSinkHook {
    bool (*deliver)(void* context, std::string_view port, zelkor::Bytes message, TimeTag time);
    void* context;
};

/// Its end removes the sinks; what they have not delivered is lost.
std::shared_ptr<SinkService> makeSinkService(ZuzaraderCore* log);

/// Unless it is 0, `firstClassCells` replaces the count of the smallest cells, within 8 to 8192.
SinkId zuzarader_sinks_add(SinkService* service, SinkType type, std::string_view target, uint32_t firstClassCells = 0);
/// The same for a sink that goes with the guest engine.
SinkId zuzarader_sinks_add_guest(SinkService* service, SinkType type, std::string_view target,
                                 uint32_t firstClassCells = 0);
void zuzarader_sinks_remove_guest(SinkService* service);

/// The sink with exactly that target, which is added if there is none.
SinkId findOrAddSink(SinkService* service, SinkType type, std::string_view target);

/// Messages due at the same time leave in the order of their sends. False when the message is empty, or no cell that
/// is wide enough is free: a burst outran the drain, or the sink holds as much for later as it may.
bool zuzarader_sinks_send(SinkService* service, SinkId id, zelkor::Bytes message, TimeTag time);

/// Sets the cells of the sinks added from now on. Classes with a zero are ignored, and counts rounded up to a power of
/// two. False, and nothing changes, when none is left or two have the same size.
bool zuzarader_sinks_set_classes(SinkService* service, SinkType type, std::span<const SinkCellClass> classes);

/// MIDI sinks added while a hook is set use whichever is set when they send. It must outlive that; null clears it.
void zuzarader_sinks_set_midi_hook(SinkService* service, const MidiSinkHook* hook);

/// Fills `ids` as far as it goes, and returns the number of sinks.
uint32_t zuzarader_sinks_list(SinkService* service, std::span<SinkId> ids);
SinkType zuzarader_sinks_type(SinkService* service, SinkId id);
/// Valid while the sink lives.
std::string_view zuzarader_sinks_target(SinkService* service, SinkId id);
/// The size of the longest message that the sink can queue.
uint32_t zuzarader_sinks_widest_cell(SinkService* service, SinkId id);

} // namespace zuzarader
