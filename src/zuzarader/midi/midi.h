// The MIDI side, as its host sees it. All the handles of a process share one set of ports, which the MIDI sinks also
// send to, and one watcher; these last from the first start to the last stop. No port is open until it is asked for.
//
// One thread at a time may use a handle. Its outlet and its listener are called from the threads of the inputs and of
// the watcher too, until its destruction, and must not start or stop a handle.
#pragma once

#include "zuzarader/clock/midi_tempo_source.h"
#include "zuzarader/midi/system.h"
#include "zuzarader/peripheral/event_outlet.h"

namespace zuzarader {

/// `port` is an input's slug, and `device` its name for people.
class MidiClockListener {
public:
    virtual void onClockTick(std::string_view port, std::string_view device, uint64_t micros) = 0;
    /// `position` is in beats: 0 for a start, and -1 for a stop or a continue.
    virtual void onTransport(std::string_view port, std::string_view device, MidiTransport kind, double position) = 0;

protected:
    ~MidiClockListener() = default;
};

struct MidiHandle;

void zuzarader_midi_stop(MidiHandle* handle);

struct MidiStopper {
    void operator()(MidiHandle* handle) const { zuzarader_midi_stop(handle); }
};
using OwnedMidiHandle = std::unique_ptr<MidiHandle, MidiStopper>;

/// Does not wait for the system. `openSystem` counts only when no other handle exists.
OwnedMidiHandle zuzarader_midi_start(EventOutlet& outlet, MidiClockListener& listener,
                                     MidiSystemOpener openSystem = openMachineMidi);

/// Replies with the port lists.
void zuzarader_midi_send_ports(MidiHandle& handle);

/// Runs a verb; one that sends MIDI does so at once, to open ports only. Returns why it was refused, or null.
const char* zuzarader_midi_command(MidiHandle& handle, zelkor::Bytes packet);

} // namespace zuzarader
