// The verbs under "/zuzarader/midi/", and the road from MIDI inputs to the clients and to the clock.
//
// Verbs run on the control drain, which waits while a port opens or closes. Input arrives on the MIDI side's threads,
// from construction until `stop`.
#pragma once

#include "clock/zuzarader_clock.h"
#include "controllers/event_relay.h"
#include "controllers/midi_clock_out.h"
#include "core/route_table.h"
#include "zuzarader/midi/midi.h"

namespace zelkor {

class MidiControl final : private zuzarader::MidiClockListener {
public:
    MidiControl(OscEgress& egress, ZuzaraderClock& clock, MidiClockOut& clockOut);
    ~MidiControl() { stop(); }

    /// Waits for an event that is being sent. The outputs stay open for as long as their sinks last.
    void stop();

    /// False for a message that is not one of these verbs' kind.
    bool handleCommand(const DrainCallCtx& call, Bytes message);

private:
    struct ClockOutRequest;

    void subscribe(const DrainCallCtx& call, Bytes message);
    bool routeOut(const DrainCallCtx& call, Bytes message);

    bool handleClockVerb(std::string_view verb, Bytes message);
    void sendBeat(const ClockOutRequest& request);
    void follow(const ClockOutRequest& request);
    void unfollow(const ClockOutRequest& request);
    void listFollowers(const ClockOutRequest& request);
    void reply(const ClockOutRequest& request, std::span<const std::string> texts);

    void onClockTick(std::string_view port, std::string_view device, uint64_t micros) override;
    void onTransport(std::string_view port, std::string_view device, MidiTransport kind, double position) override;
    void sendTimelines();

    OscEgress& mEgress;
    ZuzaraderClock& mClock;
    MidiClockOut& mClockOut;
    EventRelay mRelay;
    zuzarader::OwnedMidiHandle mHandle;
};

} // namespace zelkor
