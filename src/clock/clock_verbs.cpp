/*
 * Answers clock requests by splitting the address into an optional timeline name and a verb,
 * finding the verb in a table and running its function on a `TimelineCall`. That call carries a
 * snapshot of the timeline taken just before the function runs, and the getters answer from it.
 * Setters send changes of a named MIDI timeline straight to the clock, and those of the Link
 * timeline to the hooks if the caller gave them, else to the clock. Arguments of the wrong types
 * mostly end a request silently, though it still counts as handled.
 */
#include "clock/clock_verbs.h"

#include "core/core_log.h"
#include "platform/time.h"

#include <algorithm>

namespace zelkor {
namespace {

using platform::wallSeconds;
using zuzarader::kLinkTimeline;

// Longer names are not taken as names, so the whole text is then looked up as a verb.
constexpr size_t kLongestTimelineName = 63;
constexpr size_t kTimelinesReplyBytes = 2048;

/// A request to one timeline.
struct TimelineCall {
    ZuzaraderClock& clock;
    const ClockRequest& request;
    const ClockVerbHooks* hooks;
    std::string_view name; ///< As the address has it; empty when it has none.
    // Built from `clock` and `name`, so it must stay declared after them. Being a single copy, it
    // gives replies with several values a consistent view.
    TimelineSnapshot timeline = clock.snapshot(clock.timelineIndex(name));

    bool isLink() const { return timeline.index == kLinkTimeline; }

    /// Setting something on a port's timeline makes it, while reading does not.
    int32_t midiIndex() const { return clock.findOrAddTimeline(name); }

    // Puts the timeline's name back in front, so a request to `synth/tempo/get` is answered at
    // `synth/tempo.reply`, and one without a name at `tempo.reply`. The request adds the prefix
    // and the tag.
    template <class... Arguments>
    void reply(std::string_view replyName, const Arguments&... arguments) const {
        request.reply(std::string(name).append(name.empty() ? "" : "/").append(replyName), arguments...);
    }
};

void setTempo(const TimelineCall& call) {
    float bpm = 0;
    if (!call.request.read(bpm) || !std::isfinite(bpm))
        return;
    // The time is an optional second argument. If it is absent or not an int64, 0 is passed on.
    // MIDI timelines do not use it.
    const double time = fromWireTime(call.request.message[1].int64().value_or(0));
    if (!call.isLink())
        call.clock.setMidiTempo(call.midiIndex(), bpm);
    else if (call.hooks)
        call.hooks->setTempo(bpm, time);
    else
        call.clock.setTempo(bpm, time);
}

void setTransport(const TimelineCall& call) {
    int32_t playing = 0;
    if (!call.request.read(playing))
        return;
    // `midiIndex` may add a timeline, so it is called only here, after the arguments have been
    // read.
    if (!call.isLink())
        call.clock.setMidiTransport(call.midiIndex(), playing != 0 ? MidiTransport::start : MidiTransport::stop, 0);
    else if (call.hooks)
        call.hooks->setPlaying(playing != 0);
    else
        call.clock.setPlaying(playing != 0, call.clock.wallNow());
}

void setOrGetMeter(const TimelineCall& call) {
    int32_t numerator = 0;
    int32_t denominator = 0;
    // One verb both sets and gets. Two int32s set the meter and bring no reply, while anything
    // less is a question. A lone int32 7 is therefore a question with tag 7, not a numerator.
    if (!call.request.read(numerator, denominator))
        call.reply("meter.reply", call.timeline.numerator, call.timeline.denominator);
    else if (!call.isLink())
        call.clock.setMidiMeter(call.midiIndex(), numerator, denominator);
    else if (call.hooks)
        call.hooks->setMeter(numerator, denominator);
    else
        call.clock.setMeter(numerator, denominator);
}

void getTempo(const TimelineCall& call) { call.reply("tempo.reply", call.timeline.bpm); }

void getTransport(const TimelineCall& call) {
    call.reply("transport.reply", int32_t{call.timeline.playing}, int32_t{call.timeline.valid});
}

void getTransportTime(const TimelineCall& call) {
    call.reply("transport/time.reply", toWireTime(call.timeline.transportTime));
}

void getBar(const TimelineCall& call) {
    // Read once, so that the bar and the phase belong to the same instant even next to a bar line.
    const double now = wallSeconds();
    call.reply("bar.reply", zuzarader_clock_bar_at(call.timeline, now),
               zuzarader_clock_bar_phase_at(call.timeline, now), call.timeline.numerator, call.timeline.denominator);
}

struct BeatAndPhase {
    double beat;
    double phase;
};

BeatAndPhase beatAndPhase(const TimelineCall& call, int64_t wireTime, float quantum) {
    const double beat = zuzarader_clock_beat_at(call.timeline, fromWireTime(wireTime));
    // The phase is the beat's place within the quantum: beat 9.5 with quantum 4 gives 1.5, and
    // beat -1 gives 3.
    return {beat, zuzarader::positiveModulo(beat, quantum)};
}

// Empty unless the arguments begin with an int64 time and a float quantum. The three verbs built
// on it then send nothing.
std::optional<BeatAndPhase> atRequestedTime(const TimelineCall& call) {
    int64_t time = 0;
    float quantum = 0;
    return call.request.read(time, quantum) ? std::optional(beatAndPhase(call, time, quantum)) : std::nullopt;
}

void beatAtTime(const TimelineCall& call) {
    if (const auto at = atRequestedTime(call))
        call.reply("rpc/beat_at_time.reply", at->beat);
}

void phaseAtTime(const TimelineCall& call) {
    if (const auto at = atRequestedTime(call))
        call.reply("rpc/phase_at_time.reply", at->phase);
}

void beatPhaseAtTime(const TimelineCall& call) {
    if (const auto at = atRequestedTime(call))
        call.reply("rpc/beat_phase_at_time.reply", at->beat, at->phase);
}

void beatPhaseNow(const TimelineCall& call) {
    if (float quantum = 0; call.request.read(quantum)) {
        // Rounded to the wire's microseconds before the beat is worked out, so the beat in the
        // reply is that of exactly the time sent with it.
        const int64_t now = toWireTime(wallSeconds());
        const auto [beat, phase] = beatAndPhase(call, now, quantum);
        call.reply("rpc/beat_phase_now.reply", now, beat, phase);
    }
}

void timeAtBeat(const TimelineCall& call) {
    const auto answer = [&](double beat) {
        call.reply("rpc/time_at_beat.reply", toWireTime(zuzarader_clock_time_at(call.timeline, beat)));
    };
    float quantum = 0;
    // The beat comes either as an int64 in millionths, where 1500000 is beat 1.5, or as a plain
    // float. A float quantum must follow in both forms, but it does not affect the answer.
    if (int64_t microBeats = 0; call.request.read(microBeats, quantum))
        answer(static_cast<double>(microBeats) / 1e6);
    else if (float beat = 0; call.request.read(beat, quantum))
        answer(beat);
}

void getTimelines(const TimelineCall& call) {
    // This reply is sent without `ClockRequest::reply`, so the tag has to be handed over here. An
    // empty result means that the list did not fit, and nothing is sent.
    const std::vector<uint8_t> reply =
        buildTimelinesReply("/zuzarader/clock/timelines.reply", call.clock.timelines(), call.request.tag);
    if (!reply.empty())
        call.request.send(reply);
}

void setStartStopSync(const TimelineCall& call) {
    if (int32_t on = 0; call.request.read(on))
        call.clock.linkSession().setStartStopSync(on != 0);
}

void getStartStopSync(const TimelineCall& call) {
    // Here and in the getters below, the reply goes through the request itself, so its address
    // never carries a timeline name.
    call.request.reply("start_stop_sync.reply", int32_t{call.clock.linkSession().isStartStopSyncEnabled()});
}

void getEnabled(const TimelineCall& call) { call.request.reply("enabled.reply", int32_t{call.clock.linkEnabled()}); }

void getNow(const TimelineCall& call) { call.request.reply("time/now.reply", toWireTime(wallSeconds())); }

void getPeerCount(const TimelineCall& call) {
    call.request.reply("peers/count.reply", static_cast<int32_t>(call.clock.peerCount()));
}

void getCapabilities(const TimelineCall& call) {
    // Pairs of a feature's name and an int32 that is 1 when it is present.
    call.request.reply("capabilities.reply", "link", 1, "link_audio", int32_t{hasLinkAudio()}, "midi", 1);
}

struct Verb {
    std::string_view name;
    void (*run)(const TimelineCall&);
    // Such a verb concerns the clock as a whole, and is refused when the caller passes hooks.
    bool controlOnly = false;
};

// The part of a verb before its first slash must not pass `zuzarader_clock_is_source_name`.
// Otherwise `takeTimelineName` would cut it off as a timeline's name and the lookup would fail.
constexpr Verb kVerbs[] = {
    {"tempo/set", setTempo},
    {"tempo/get", getTempo},
    {"transport/set", setTransport},
    {"transport/get", getTransport},
    {"transport/time/get", getTransportTime},
    {"meter", setOrGetMeter},
    {"bar", getBar},
    {"rpc/beat_at_time", beatAtTime},
    {"rpc/phase_at_time", phaseAtTime},
    {"rpc/time_at_beat", timeAtBeat},
    {"rpc/beat_phase_at_time", beatPhaseAtTime},
    {"rpc/beat_phase_now", beatPhaseNow},
    {"timelines/get", getTimelines},
    {"start_stop_sync/set", setStartStopSync, true},
    {"start_stop_sync/get", getStartStopSync, true},
    {"enabled/get", getEnabled, true},
    {"time/now/get", getNow, true},
    {"peers/count/get", getPeerCount, true},
    {"capabilities/get", getCapabilities, true},
};

/// Takes a timeline's name and its slash off the front of `verb`, if there is one.
std::string_view takeTimelineName(std::string_view& verb) {
    const size_t slash = verb.find('/');
    const std::string_view name = verb.substr(0, slash);
    // Without a slash, `find` gives `npos`, which is also above the limit, so `meter` stays whole.
    // `verb` is shortened only once a name is accepted.
    if (slash > kLongestTimelineName || !zuzarader::zuzarader_clock_is_source_name(name))
        return {};
    verb.remove_prefix(slash + 1);
    return name;
}

} // namespace

bool handleClockVerb(ZuzaraderClock& clock, const ClockRequest& request, const ClockVerbHooks* hooks) {
    // A malformed message has no verb to run, but it is claimed if its address is under the
    // prefix.
    if (!request.message)
        return request.message.bytes().size() > kClockPrefix.size() &&
               request.message.address().starts_with(kClockPrefix);

    std::string_view name = request.verb();
    const std::string_view timeline = takeTimelineName(name);
    const Verb* verb = std::ranges::find(kVerbs, name, &Verb::name);
    // Returning before the call is built means that an unknown or refused verb takes no snapshot.
    if (verb == std::end(kVerbs) || (verb->controlOnly && hooks))
        return false;
    verb->run({clock, request, hooks, timeline});
    return true;
}

void replyClockUnsupported(ZuzaraderCore* core, const ClockRequest& request) {
    if (request.message)
        request.reply("unsupported", request.message.address());
    else
        corePrintf(core, "[clock] no clock/unsupported reply for a malformed message (%zu bytes): %s",
                   request.message.bytes().size(), request.message.fault());
}

std::vector<uint8_t> buildTimelinesReply(std::string_view address, std::span<const TimelineInfo> timelines,
                                         std::optional<int32_t> tag) {
    OscBuffer<kTimelinesReplyBytes> reply(address);
    // Each timeline adds six values. Staleness is sent twice, first inverted.
    for (const TimelineInfo& info : timelines)
        reply.add(info.name, info.source, static_cast<float>(info.tempo), int32_t{!info.stale}, int32_t{info.stale},
                  int32_t{info.isDefault});
    if (tag)
        reply.add(*tag);
    // The bytes lie in the local buffer, so they are copied out before it goes.
    const Bytes bytes = reply.finish();
    return {bytes.begin(), bytes.end()};
}

} // namespace zelkor
