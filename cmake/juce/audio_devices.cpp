// JUCE takes the name of its JACK clients from a macro; ours is known only at run time.

namespace zelkor::smoothie {
const char* juceJackClientName();
}

#define JUCE_JACK_CLIENT_NAME zelkor::smoothie::juceJackClientName()
#include <juce_audio_devices/juce_audio_devices.cpp>
