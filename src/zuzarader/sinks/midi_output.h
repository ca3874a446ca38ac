// What MIDI sinks need of the MIDI layer, which lies above them and registers itself here.
#pragma once

#include "zuzarader/base/bytes.h"

#include <memory>

namespace zuzarader {

/// Called from whichever thread adds a sink, and from the sinks' drain thread: each call takes the manager's own lock.
class MidiOutputManager {
public:
    virtual ~MidiOutputManager() = default;

    /// True when the output port of exactly that name is open afterwards.
    virtual bool midi_output_open_port(std::string_view name) = 0;
    /// Sends at once to the open port of that name, or with "*" to all of them.
    virtual void midi_output_send(std::string_view name, zelkor::Bytes message) = 0;
};

/// A sink keeps the manager that it was made with alive.
void setMidiOutputManager(std::weak_ptr<MidiOutputManager> manager);
/// Null while MIDI is not running.
std::shared_ptr<MidiOutputManager> midi_output_manager();

} // namespace zuzarader
