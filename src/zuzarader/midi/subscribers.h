// Hands what the MIDI inputs receive, and the port lists, to every started handle. Any thread may call; the subscribers
// are called under the list's lock.
#pragma once

#include "zuzarader/midi/devices.h"
#include "zuzarader/midi/midi.h"

#include <set>

namespace zuzarader {

struct MidiSubscriber {
    EventOutlet& outlet;
    MidiClockListener& listener;
    std::set<std::string, std::less<>> mutedClocks{}; ///< By slug. Only the list touches it.
};

class MidiSubscribers {
public:
    void add(MidiSubscriber& subscriber);
    /// Waits for the calls that are under way.
    void remove(MidiSubscriber& subscriber);

    /// Keeps a port's clock and transport from the subscriber's listener. Its input events still go to the outlet.
    void setClockMuted(MidiSubscriber& subscriber, std::string_view port, bool muted);

    void broadcast_ports(const MidiPortLists& lists);
    void dispatch_input(const ReceivedMidi& input);

private:
    std::mutex mMutex;
    std::vector<MidiSubscriber*> mSubscribers;
};

} // namespace zuzarader
