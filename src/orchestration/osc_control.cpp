/*
 * Strips a fixed prefix from a message's address and runs the verb that is left. Two subscription
 * verbs are handled on the spot; the rest must parse as OSC and are looked up in a table of member
 * functions. Packets go out through sinks named by host and port, and a refused one is answered
 * with a reason. The cue verbs edit one settings record and then hand the whole of it to the
 * network part, which `init` must have opened.
 */
#include "orchestration/osc_control.h"

#include "core/core_log.h"
#include "core/shared_memory/metrics.h"
#include "zuzarader/base/osc_writer.h"
#include "zuzarader/base/saturate.h"
#include "zuzarader/base/text.h"

namespace zelkor {

using namespace zuzarader;

namespace {

constexpr std::string_view kPrefix = "/zuzarader/osc/";

// Reads a number whichever numeric type the sender chose. Floats saturate, so 1e12 gives the
// largest int32 instead of an undefined conversion. Empty when the argument is none of these
// types.
std::optional<int32_t> numberOf(OscArgument argument) {
    if (const auto wide = argument.int64())
        return static_cast<int32_t>(*wide);
    if (const auto real = argument.float32())
        return saturate<int32_t>(*real);
    return argument.int32();
}

// Takes 0 and 1 as well as OSC's own true and false, for senders that have no boolean type.
std::optional<bool> flagOf(OscArgument argument) {
    if (const auto whole = argument.int32())
        return *whole != 0;
    if (const auto real = argument.float32())
        return *real != 0;
    return argument.boolean();
}

} // namespace

struct OscControl::Verb {
    std::string_view name;
    void (OscControl::*run)(const DrainCallCtx&, const OscMessage&);
};

const OscControl::Verb OscControl::kVerbs[] = {
    {"send", &OscControl::send},
    {"cue-server/config", &OscControl::configureCueServer},
    {"cue-server/cues-on", &OscControl::setCuesOn},
    {"cue-server/loopback", &OscControl::setLoopback},
    {"cue-server/limit", &OscControl::limitCues},
};

void OscControl::init(PerformanceMetrics& metrics, SinkService* sinks) {
    mSinks = sinks;
    const auto onCue = [this](Bytes cue) { mEgress.sendOscNotify(cue); };
    const auto countDropped = [&metrics](uint32_t count) { metrics.cuesDropped.add(count); };
    // A repeated call keeps the open handle, and with it the callbacks and the metrics captured
    // the first time. After `stop` the next call opens a new one.
    if (!mNet)
        mNet = zuzarader_osc_net_open(mEgress.core(), {onCue, countDropped});
}

bool OscControl::handleCommand(const DrainCallCtx& call, Bytes message) {
    const std::string_view address = oscAddress(message);
    // The size check turns away a message too short to hold the prefix and a verb. For
    // "/zuzarader/osc/send" the prefix is 15 characters and "send" is left.
    if (message.size() <= kPrefix.size() || !address.starts_with(kPrefix))
        return false;
    const std::string_view name = address.substr(kPrefix.size());

    // The subscription verbs come before the parse, so they work whatever follows their address.
    if (name == "notify/subscribe") {
        mEgress.setSubscribed(NotifyOsc, true);
        mEgress.sendTokenReply(call.source, message, "/zuzarader/osc/notify/subscribe.reply");
    } else if (name == "notify/unsubscribe") {
        mEgress.setSubscribed(NotifyOsc, false);
    } else if (const OscMessage request(message); !request) {
        corePrintf(mEgress.core(), "[osc] malformed %s (%zu bytes): %s", std::string(address).c_str(), message.size(),
                   request.fault());
        mEgress.sendError(call.source, message, "malformed");
    } else if (const Verb* verb = std::ranges::find(kVerbs, name, &Verb::name); verb != std::end(kVerbs)) {
        (this->*verb->run)(call, request);
    } else {
        // An unknown verb is still claimed: the prefix is this class's own, so the sender gets an
        // error and the caller sees true.
        mEgress.sendError(call.source, message, "unknown zuzarader verb");
    }
    return true;
}

void OscControl::send(const DrainCallCtx& call, const OscMessage& request) {
    OscArguments arguments = request.arguments();
    // The first argument is taken only if it is a string. Otherwise the host stays empty and the
    // check below rejects the message.
    const std::string host(arguments.front().string() ? *arguments.take().string() : "");
    const int32_t port = numberOf(arguments.take()).value_or(0);
    const Bytes packet = arguments.take().blob().value_or(Bytes());
    if (host.empty() || port <= 0 || packet.empty()) {
        corePrintf(mEgress.core(),
                   "WARNING: /zuzarader/osc/send dropped — bad host/port/blob (host='%s' port=%d innerLen=%zu)",
                   host.c_str(), port, packet.size());
        return mEgress.sendError(call.source, request.bytes(), "malformed");
    }

    // `sink` may be 0 here. The send then fails and `whyRefused` finds the cause.
    const SinkId sink = sinkFor(host, port);
    if (zuzarader_sinks_send(mSinks, sink, packet, call.dueTime))
        return;
    const std::string reason = whyRefused(sink, packet);
    corePrintf(mEgress.core(), "WARNING: /zuzarader/osc/send to %s:%d dropped — %s", host.c_str(), port,
               reason.c_str());
    mEgress.sendError(call.source, request.bytes(), reason);
}

// The text names the sink, so an IPv6 host needs brackets to keep its colons apart from the
// port's: "::1" and 9000 give "[::1]:9000".
SinkId OscControl::sinkFor(const std::string& host, int32_t port) {
    const bool isIpv6 = host.find(':') != std::string::npos;
    return findOrAddSink(mSinks, SinkType::osc, formatText(isIpv6 ? "[%s]:%d" : "%s:%d", host.c_str(), port));
}

std::string OscControl::whyRefused(SinkId sink, Bytes packet) {
    // Without a sink there is no cell width to ask for, so this case comes first. A full table
    // explains the failure; otherwise the name is to blame.
    if (sink == 0)
        return zuzarader_sinks_list(mSinks, {}) == kMaxSinks ? "sink full" : "host does not resolve";
    if (const uint32_t widest = zuzarader_sinks_widest_cell(mSinks, sink); packet.size() > widest)
        return formatText("message of %zu bytes exceeds the sink's widest cell (%u bytes)", packet.size(), widest);
    return "sink full";
}

// An argument that does not read as its type leaves that setting as it was, so a sender can change
// one and keep the others.
void OscControl::configureCueServer(const DrainCallCtx&, const OscMessage& request) {
    mCueServer.cuePort = numberOf(request[0]).value_or(mCueServer.cuePort);
    mCueServer.cueLoopback = flagOf(request[1]).value_or(mCueServer.cueLoopback);
    mCueServer.cuesOn = flagOf(request[2]).value_or(mCueServer.cuesOn);
    applyCueServer();
}

void OscControl::setCuesOn(const DrainCallCtx&, const OscMessage& request) {
    mCueServer.cuesOn = flagOf(request[0]).value_or(mCueServer.cuesOn);
    applyCueServer();
}

void OscControl::setLoopback(const DrainCallCtx&, const OscMessage& request) {
    mCueServer.cueLoopback = flagOf(request[0]).value_or(mCueServer.cueLoopback);
    applyCueServer();
}

void OscControl::applyCueServer() {
    zuzarader_osc_net_cue_server(mNet.get(), mCueServer.cuePort, mCueServer.cueLoopback, mCueServer.cuesOn);
}

void OscControl::limitCues(const DrainCallCtx& call, const OscMessage& request) {
    // A missing limit becomes -1 and is refused like a negative one, because 0 is a valid value
    // that means no limit.
    const int32_t perPort = numberOf(request[0]).value_or(-1);
    const int32_t perSender = numberOf(request[1]).value_or(-1);
    if (perPort < 0 || perSender < 0)
        return mEgress.sendError(call.source, request.bytes(),
                                 "limit takes two ints: cues per second for the port and for each sender, 0 for none");
    zuzarader_osc_net_cue_limit(mNet.get(), perPort, perSender);
    // The reply takes 52 bytes: 40 for the padded address, 4 for the type tags and 8 for the two
    // ints.
    mEgress.send(call.source, OscBuffer<96>("/zuzarader/osc/cue-server/limit.reply", perPort, perSender).finish());
}

} // namespace zelkor
