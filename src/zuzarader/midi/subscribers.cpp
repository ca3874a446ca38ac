/*
 * Parses each received MIDI message once, then offers it to the subscribers in two ways: clock and
 * transport go to the listener, and everything but clock ticks goes to the outlet as an OSC event.
 * One mutex guards the list and the muted clocks, and it is held during those calls, so a listener
 * or outlet must not call back into this class. The list holds bare pointers: a subscriber has to
 * be removed before it is destroyed.
 */
#include "zuzarader/midi/subscribers.h"

namespace zuzarader {
namespace {

// Positions are in beats, and -1 stands for none. Song position counts sixteenths, so a value of 6
// becomes 1.5 beats.
void tellClock(MidiClockListener& listener, const ReceivedMidi& input, const MidiMessage& message) {
    constexpr double kSixteenthsPerBeat = 4;
    const auto transport = [&](MidiTransport kind, double position) {
        listener.onTransport(input.port, input.device, kind, position);
    };
    switch (message.kind) {
    case MidiKind::clock: return listener.onClockTick(input.port, input.device, input.stamp.count());
    case MidiKind::start: return transport(MidiTransport::start, 0);
    case MidiKind::resume: return transport(MidiTransport::resume, -1);
    case MidiKind::stop: return transport(MidiTransport::stop, -1);
    case MidiKind::songPosition: return transport(MidiTransport::songPosition, message.values[0] / kSixteenthsPerBeat);
    default: return;
    }
}

} // namespace

void MidiSubscribers::add(MidiSubscriber& subscriber) {
    const std::lock_guard guard(mMutex);
    mSubscribers.push_back(&subscriber);
}

void MidiSubscribers::remove(MidiSubscriber& subscriber) {
    const std::lock_guard guard(mMutex);
    std::erase(mSubscribers, &subscriber);
}

void MidiSubscribers::setClockMuted(MidiSubscriber& subscriber, std::string_view port, bool muted) {
    const std::lock_guard guard(mMutex);
    if (muted)
        subscriber.mutedClocks.emplace(port);
    else
        subscriber.mutedClocks.erase(std::string(port));
}

void MidiSubscribers::broadcast_ports(const MidiPortLists& lists) {
    // Encoded once, before the lock is taken, so that the other threads wait only for the
    // announcing.
    const std::vector<uint8_t> message = midi_encode_port_lists(kMidiPortsAddress, lists);
    const std::lock_guard guard(mMutex);
    for (MidiSubscriber* subscriber : mSubscribers)
        subscriber->outlet.announce(message);
}

void MidiSubscribers::dispatch_input(const ReceivedMidi& input) {
    const auto message = midi_parse(input.bytes);
    if (!message)
        return;
    const auto write = [&](zelkor::MutableBytes buffer) {
        return midi_encode_in_event(input.port, *message, input.time, buffer);
    };

    const std::lock_guard guard(mMutex);
    for (MidiSubscriber* subscriber : mSubscribers) {
        if (!subscriber->mutedClocks.contains(input.port))
            tellClock(subscriber->listener, input, *message);
        if (message->kind != MidiKind::clock)
            subscriber->outlet.pushEvent(midiInEventSize(input.port, *message), write);
    }
}

} // namespace zuzarader
