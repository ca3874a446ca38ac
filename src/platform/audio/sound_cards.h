// What ALSA knows of the machine's sound cards. Not for the audio thread: these calls read files and open devices.
#pragma once

#include <string>
#include <vector>

namespace zelkor::platform {

/// The descriptions of the entries in ALSA's device list that lead straight to a card, their lines joined by "; ".
/// The rest of that list is converters, mixers and bridges.
std::vector<std::string> soundCardDescriptions();

/// Whether the device "default" opens, or would if it were not in use, and is paced by a clock. Over the null
/// plug-in it would take audio as fast as it can be computed.
bool defaultSoundDeviceWorks(bool forInput);

/// A text that changes when a card comes or goes. Cheap enough to poll.
std::string soundCardFingerprint();

/// Whether the ALSA sequencer opens. Prints nothing when it does not.
bool midiSequencerWorks();

} // namespace zelkor::platform
