// What a fuzzed server finds in place of the machine: an empty network namespace, no host names, no sound cards, no
// game controllers, and one MIDI port each way, called "a", that leads nowhere. Linking this is enough for all but the
// cards.
#pragma once

#include "orchestration/devices/session/driver.h"
#include "zuzarader/base/bytes.h"

namespace zelkor::fuzz {

/// False when the process could not have a namespace of its own.
bool isIsolated();

std::shared_ptr<smoothie::DriverFactory> noAudioDrivers();

/// Has the MIDI input receive a message, while the control drain does not run. False while the input is closed.
bool receiveMidi(std::chrono::microseconds stamp, Bytes message);

/// Whether the MIDI input is open.
bool midiInputOpen();

} // namespace zelkor::fuzz
