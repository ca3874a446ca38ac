/*
 * Sorts messages under the MIDI prefix by verb: subscriptions are handled here, clock verbs go
 * through a table to `MidiClockOut`, output verbs go to the sinks, and what is left goes to the
 * MIDI handle. Clock input takes the opposite way, through `onClockTick` and `onTransport` into
 * the clock, whose changed timelines `sendTimelines` passes on to the clients. The outputs work
 * without `mHandle`, which may be null, so each use of it is checked first.
 */
#include "controllers/midi_control.h"

#include "clock/clock_verbs.h"
#include "core/core_log.h"
#include "zuzarader/handle/core.h"
#include "zuzarader/midi/osc_forms.h"

namespace zelkor {

using namespace zuzarader;

namespace {

std::string describePorts(OscArguments lists) {
    // The inputs need a statement of their own: both calls take from the same `lists`, and the
    // operands of + may be evaluated in either order.
    const std::string inputs = takeSlugList(lists);
    return "[midi] ports: in=[" + inputs + "] out=[" + takeSlugList(lists) + "]";
}

} // namespace

/// The arguments of a verb for the clock output. They are told apart by their types, and each may be left out.
struct MidiControl::ClockOutRequest {
    explicit ClockOutRequest(const OscMessage& message) : address(message.address()) {
        int texts = 0;
        for (const OscArgument argument : message.arguments()) {
            // Overwritten by every argument, so a token remains only when the last one is an
            // int32. The arguments "synth", 500.0 and 7 give that port, the default timeline, 500
            // milliseconds and token 7.
            token = argument.int32();
            if (const auto text = argument.string(); text && ++texts <= 2)
                (texts == 1 ? port : timeline) = *text;
            else if (argument.number() && !argument.int64())
                milliseconds = *argument.number();
        }
    }

    std::string address;
    std::string port{kEveryMidiPort};
    std::string timeline{kLinkTimelineName};
    double milliseconds = 0;
    std::optional<int32_t> token;
};

MidiControl::MidiControl(OscEgress& egress, ZuzaraderClock& clock, MidiClockOut& clockOut)
    : mEgress(egress), mClock(clock), mClockOut(clockOut), mRelay(egress, "MIDI", describePorts) {
    // Comes after the other members are built, since input threads may call this listener at once.
    mHandle = zuzarader_midi_start(mRelay, *this);
    mClock.setTimelinesChangedCallback([this] { sendTimelines(); });
}

void MidiControl::stop() {
    mHandle.reset();
    // The callback captures `this`, so it must not outlive the object.
    mClock.setTimelinesChangedCallback({});
}

// True means only that the address had the prefix: a message that is refused, or that nothing
// handles, counts as taken as well.
bool MidiControl::handleCommand(const DrainCallCtx& call, Bytes message) {
    const std::string_view address = oscAddress(message);
    if (!address.starts_with(kMidiPrefix))
        return false;
    const std::string_view verb = address.substr(kMidiPrefix.size());
    mRelay.setClient(call.source);

    if (verb == "notify/subscribe") {
        subscribe(call, message);
    } else if (verb == "notify/unsubscribe") {
        mEgress.setSubscribed(NotifyMidi, false);
    } else if (!handleClockVerb(verb, message) && !routeOut(call, message) && mHandle) {
        if (const char* refusal = zuzarader_midi_command(*mHandle, message))
            mEgress.sendError(call.source, message, refusal);
    }
    return true;
}

// A null `mHandle` only leaves out the port list; the reply is sent all the same, and after the
// list.
void MidiControl::subscribe(const DrainCallCtx& call, Bytes message) {
    if (mEgress.setSubscribed(NotifyMidi, true) && mHandle)
        zuzarader_midi_send_ports(*mHandle);
    mEgress.sendTokenReply(call.source, message, "/zuzarader/midi/notify/subscribe.reply");
}

bool MidiControl::routeOut(const DrainCallCtx& call, Bytes message) {
    SinkService* const sinks = zuzarader_core_sinks(mEgress.core());
    uint32_t unrouted = 0;
    const bool isOutVerb = zuzarader_midi_route_out(message, [&](std::string_view port, Bytes bytes, TimeTag time) {
        // Bytes with no time of their own are due when the command that carries them is.
        const TimeTag due = timetag_is_immediate(time) ? call.dueTime : time;
        unrouted += !zuzarader_sinks_send(sinks, mClockOut.sinkForPort(port), bytes, due);
    });
    if (unrouted > 0)
        corePrintf(mEgress.core(), "WARNING: %s: %u message(s) had no port to go to",
                   std::string(oscAddress(message)).c_str(), unrouted);
    return isOutVerb;
}

bool MidiControl::handleClockVerb(std::string_view name, Bytes message) {
    struct Verb {
        std::string_view name;
        void (MidiControl::*run)(const ClockOutRequest&);
    };
    static constexpr Verb kVerbs[] = {
        {"clock/beat", &MidiControl::sendBeat},
        {"clock/follow", &MidiControl::follow},
        {"clock/unfollow", &MidiControl::unfollow},
        {"clock/followers", &MidiControl::listFollowers},
    };

    const Verb* verb = std::ranges::find(kVerbs, name, &Verb::name);
    if (verb == std::end(kVerbs))
        return false;
    // A known verb whose message cannot be parsed is still taken, but neither run nor answered.
    if (const OscMessage request(message); request)
        (this->*verb->run)(ClockOutRequest(request));
    return true;
}

// Without a milliseconds argument the length is 0, and all 24 ticks carry the present time.
void MidiControl::sendBeat(const ClockOutRequest& request) {
    mClockOut.sendBeat(request.port, mClock.now(), request.milliseconds / 1000);
}

// Only success is answered to the client; both refusals go to the log alone.
void MidiControl::follow(const ClockOutRequest& request) {
    const int32_t index = mClock.findOrAddTimeline(request.timeline);
    if (index == kNoTimeline)
        corePrintf(mEgress.core(), "WARNING: %s: no timeline named '%s' to follow on '%s'", request.address.c_str(),
                   request.timeline.c_str(), request.port.c_str());
    else if (!mClockOut.follow(request.port, request.timeline, index))
        corePrintf(mEgress.core(), "WARNING: %s: %u ports already follow a clock; '%s' refused",
                   request.address.c_str(), MidiClockOut::kMaxFollowers, request.port.c_str());
    else
        reply(request, std::array{request.port, request.timeline});
}

void MidiControl::unfollow(const ClockOutRequest& request) {
    mClockOut.unfollow(request.port);
    reply(request, std::array{request.port});
}

void MidiControl::listFollowers(const ClockOutRequest& request) {
    std::vector<std::string> texts;
    // Flattened into pairs: two followers give port, timeline, port, timeline.
    for (const MidiClockOut::Follower& follower : mClockOut.followers())
        texts.insert(texts.end(), {follower.port, follower.timeline});
    reply(request, texts);
}

// The relay answers the client that `handleCommand` set, so this must run within that call. The
// token, if there was one, comes last, after the texts.
void MidiControl::reply(const ClockOutRequest& request, std::span<const std::string> texts) {
    mRelay.reply(buildOscMessageWith(request.address + ".reply", [&](OscWriter& writer) {
        for (const std::string& text : texts)
            writer.add(text);
        if (request.token)
            writer.add(*request.token);
    }));
}

void MidiControl::onClockTick(std::string_view port, std::string_view device, uint64_t micros) {
    // Ticks from a port and device that the clock does not take as a source end here.
    if (const int32_t index = mClock.midiSourceIndex(port, device); index != kNoTimeline)
        mClock.midiTick(index, micros);
}

void MidiControl::onTransport(std::string_view port, std::string_view device, MidiTransport kind, double position) {
    if (const int32_t index = mClock.midiSourceIndex(port, device); index != kNoTimeline)
        mClock.setMidiTransport(index, kind, position);
}

void MidiControl::sendTimelines() {
    const std::vector<uint8_t> message = buildTimelinesReply("/zuzarader/clock/timelines", mClock.timelines(), {});
    if (!message.empty())
        mEgress.sendClockNotify(message);
}

} // namespace zelkor
