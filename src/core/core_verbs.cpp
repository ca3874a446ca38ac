// The verbs that are answered on the audio thread, in step with the engine, and the routing of every due message.
#include "core/core_state.h"
#include "core/osc_message.h"
#include "core/params.h"
#include "core/verbs.h"

namespace zelkor {
namespace {

/// A verb on its way through a handler.
struct Request {
    // `state` and `call` are references, so a `Request` must not outlive the dispatch that made
    // it.
    CoreHostState& state;
    const DrainCallCtx& call;
    const OscMessage message;

    std::optional<int32_t> token() const { return message[0].int32(); }
    void reply(Bytes answer) const { state.outbox.coreSendReply(call.source, answer); }
    void refuse(std::string_view why) const { state.outbox.coreSendError(call.source, message.bytes(), why); }

    template <size_t Capacity>
    void replyWithToken(OscBuffer<Capacity>&& answer) const {
        // A ping with 7 gets a pong with 7. A request whose first argument is no int32 is still
        // answered, just without a token.
        if (const auto given = token())
            answer.add(*given);
        reply(answer.finish());
    }
};

/// The engine's commands and bundles. Between guests nothing takes them.
void engineCoreRoute(CoreHostState& state, const DrainCallCtx& call, Bytes message) {
    if (state.guest)
        state.guest.send(call, message);
}

void ping(const Request& request) { request.replyWithToken(OscBuffer<32>("/zuzarader/pong")); }

// Unlike ping, the answer carries a number even when no token was given: 0.
void sync(const Request& request) {
    request.reply(OscBuffer<32>("/zuzarader/synced", request.token().value_or(0)).finish());
}

void echo(const Request& request) {
    OscBuffer<512> answer("/zuzarader/echo.reply");
    if (const auto text = request.message[0].string())
        answer.add(*text);
    else if (const auto blob = request.message[0].blob())
        answer.add(*blob);
    else
        return request.refuse("echo takes one string or blob");

    // The address and type tags take 28 of the 512 bytes, so a string of 484 characters or more
    // overflows. It is refused, not sent back cut short.
    if (answer.writer().overflowed())
        return request.refuse("malformed");
    request.reply(answer.finish());
}

void clockState(const Request& request) {
    // Loaded once, so that all fields of the reply come from the same record.
    const zuzarader::TimelineRecord timeline = request.state.arena().timeline.load();
    request.replyWithToken(OscBuffer<128>("/zuzarader/clock/state.reply", timeline.tempo, timeline.playing,
                                          timeline.origin, timeline.transportTime, timeline.flags, timeline.numerator(),
                                          timeline.denominator()));
}

/// Answers the verbs that need no more than the message and the timeline. False when the verb is none of them: one
/// that merely begins like one is not.
bool answerBasicVerb(const Request& request) {
    constexpr std::pair<std::string_view, void (*)(const Request&)> kBasicVerbs[] = {
        {"ping", ping}, {"echo", echo}, {"sync", sync}, {"clock/state/get", clockState}};
    const std::optional<std::string_view> verb = verbOf(request.message.bytes());
    for (const auto& [name, answer] : kBasicVerbs) {
        if (verb == name) {
            answer(request);
            return true;
        }
    }
    return false;
}

// Routes match on how a verb begins, so "pings" arrives here as well; it fails the exact
// comparison in `answerBasicVerb` and is refused as unknown.
void basicCoreRoute(const Request& request) {
    if (!request.message)
        request.refuse("malformed");
    else if (!answerBasicVerb(request))
        request.refuse("unknown zuzarader verb");
}

// Success sends nothing from here: the clock keeps the source and the token, with 0 for a missing
// one. Only a wait that it cannot take is answered at once.
void settledWaitCoreRoute(const Request& request) {
    if (!request.state.clock.awaitSettling(request.call.source, request.token().value_or(0)))
        request.refuse("too many waiting for the clock to settle");
}

void schedFlushCoreRoute(const Request& request) {
    const OscArgument name = request.message[0];
    // The name may be left out, but one of another type is refused. Without the check for type
    // tags, an unreadable name would pass for a missing one and flush the default tag.
    if (!request.message.hasTypeTags() || (name && !name.string()))
        return request.refuse("malformed");
    const std::string_view text = name.string().value_or("");
    // No name and an empty name mean the same, the tag of plain scheduled messages.
    request.state.timed.flush(text.empty() ? kScheduledMessageTag : eventTag(text));
}

/// Fills `asset` from the arguments. Returns why it cannot be committed, or null.
const char* readAsset(const Request& request, AssetEntry& asset) {
    int32_t kind = 0, offset = 0, bytes = 0, channels = 0, frames = 0;
    OscArguments arguments = request.message.arguments();
    // The six reads leave the rate at the front. It may be an int or a float, so 48000 and 48000.0
    // both do, and its tag must be checked before `number()` is dereferenced below.
    if (!arguments.read(asset.id, kind, offset, bytes, channels, frames) ||
        (arguments.front().tag() != 'i' && arguments.front().tag() != 'f'))
        return "commit takes id kind offset bytes channels frames rate";
    const auto rate = static_cast<float>(*arguments.front().number());
    const size_t laneSize = request.state.config.assets.bytes.size();

    if (asset.id < 0)
        return "bad id";
    if (!request.state.guest)
        return "no guest";
    if (laneSize == 0)
        return "this engine has no assets";
    // Tested while still signed: as a `uint32_t`, an offset of -1 would become 4294967295.
    if (offset < 0 || bytes < 1)
        return "range must be inside the assets area";
    asset.offset = static_cast<uint32_t>(offset);
    asset.bytes = static_cast<uint32_t>(bytes);
    // A range may end exactly at the end of the area: in 128 bytes, offset 96 with 32 bytes passes
    // and offset 97 does not.
    if (uint64_t{asset.offset} + asset.bytes > laneSize)
        return "range runs past the assets area";
    if (kind != 0 && kind != 1)
        return "unknown kind";

    // Kind 0 is done once its range is good. Its channels, frames and rate had to be in the
    // message, but their values are not looked at.
    asset.isAudio = kind == 1;
    if (!asset.isAudio)
        return nullptr;
    if (channels < 1 || frames < 1)
        return "audio needs channels and frames";
    asset.channels = static_cast<uint32_t>(channels);
    asset.frames = static_cast<uint32_t>(frames);
    asset.sampleRate = rate;
    // Two channels of 1000 frames must come as 8000 bytes. The product is taken in 64 bits, which
    // hold even the largest int32 counts; in 32 bits it could wrap round to a small size and
    // match.
    if (uint64_t{asset.frames} * asset.channels * sizeof(float) != asset.bytes)
        return "frames * channels * 4 must equal bytes";
    // Written as `rate > 0` so that a NaN is refused along with zero and negative rates.
    return rate > 0 ? nullptr : "audio needs a sample rate";
}

/// Why the guest did not take an asset, in words that a client can act on.
const char* refusalOf(engine::CommitResult result) {
    using enum engine::CommitResult;
    switch (result) {
    // `commitAsset` returns before asking about this one. Any value without words of its own ends
    // at the last line.
    case committed: break;
    case noInstance: return "no instance";
    case badKind: return "definitions need an id of 1048576 or more";
    case noSuchBuffer: return "index out of range";
    case bufferInUse: return "the buffer holds memory of its own; free it first";
    case badFormat: return "audio needs channels, frames and a sample rate";
    case framesRefused: return "the engine could not take the frames";
    case noBytes: return "no bytes";
    case noDefinition: return "the bytes are no synth definitions";
    case nothingInstalled:
        return "no definition was installed: newer ones of those names are loaded, or the table is full";
    }
    return "the guest refused it";
}

// Enters the asset in the table, then offers it to the guest. Returns null on success, else the
// reason; an id that the table still finds is refused, not replaced.
const char* commitAsset(CoreHostState& state, const AssetEntry& asset) {
    if (state.assets.assetTableFind(asset.id))
        return "id is still held; release it first";
    AssetEntry* const entry = state.assets.assetTableInsert(asset);
    if (!entry)
        return "too many assets held";
    // The insertion has to come first, because the record given to the guest is made from the
    // table's entry.
    const engine::CommitResult result = state.guest.commit(entry->recordIn(state.config.assets.bytes));
    if (result == engine::CommitResult::committed)
        return nullptr;
    // The entry was made before the guest answered, so a refusal must mark it freed, or the table
    // would go on holding an asset that the guest did not take.
    entry->state = AssetEntry::State::freed;
    return refusalOf(result);
}

void assetCoreRoute(const Request& request) {
    // The route takes whatever begins with "asset/", so the verb is compared in full here.
    if (verbOf(request.message.bytes()) != "asset/commit")
        return request.refuse(request.message ? "unknown zuzarader verb" : "malformed");

    AssetEntry asset{};
    // The id that a refusal carries when the message holds no readable one.
    asset.id = -1;
    asset.owner = request.call.source;
    const char* refusal = readAsset(request, asset);
    // The table and the guest are touched only after the whole message has been checked.
    if (!refusal)
        refusal = commitAsset(request.state, asset);
    // Both outcomes name the asset's id, so a client with several commits under way can tell them
    // apart.
    if (refusal)
        request.state.outbox.coreSendIdReply(request.call.source, "/zuzarader/asset/refused", asset.id, refusal);
    else
        request.state.outbox.coreSendIdReply(request.call.source, "/zuzarader/asset/committed", asset.id);
}

void paramVerb(const Request& request) { handleParamVerb(request.state.outbox, request.call.source, request.message); }

/// MIDI and game-controller input passes through the block, so that it reaches the client with that block's tag.
template <NotifyBits Subscription>
void inputCoreRoute(const Request& request) {
    // Passed on as it came, so it must be a whole message, type tags and all, that the subscribers can read.
    if (!request.message.hasTypeTags())
        return request.refuse("malformed");
    CoreHostState& state = request.state;
    if ((state.subscriptions & Subscription) != 0)
        state.outbox.coreSendReply(0, request.message.bytes());
    // Does not depend on the subscription: an engine that wants input gets it even when no client
    // listens.
    if (engine::EngineCore_Info().wantsInputEvents)
        engineCoreRoute(state, request.call, request.message.bytes());
}

struct CoreRoute {
    // The start of the verb, after the common prefix; "param/" takes every verb below it that has
    // no longer route.
    std::string_view suffix;
    void (*handle)(const Request&); ///< Null: it goes to the control drain, although a shorter route matches it.
};

// The null entries rely on the longest match winning. Otherwise "midi/in/" would take
// "midi/in/enable" and pass a control verb on to subscribers as if it were input.
constexpr CoreRoute kCoreRoutes[] = {
    {"ping", basicCoreRoute},
    {"echo", basicCoreRoute},
    {"sync", basicCoreRoute},
    {"sched/flush", schedFlushCoreRoute},
    {"param/", paramVerb},
    {"clock/state/get", basicCoreRoute},
    {"clock/settled/wait", settledWaitCoreRoute},
    {"asset/", assetCoreRoute},
    {"midi/in/", inputCoreRoute<NotifyMidi>},
    {"midi/in/enable", nullptr},
    {"midi/ports", inputCoreRoute<NotifyMidi>},
    {"midi/ports/list", nullptr},
    {"midi/ports/get", nullptr},
    {"gamepad/in/", inputCoreRoute<NotifyGamepad>},
    {"gamepad/devices", inputCoreRoute<NotifyGamepad>},
    {"gamepad/devices/list", nullptr},
    {"gamepad/devices/get", nullptr},
};

} // namespace

void addCoreRoutes(CoreHostState& state) {
    // Looks `forwardToControl` up at each call, so it may be set after the routes are added. While
    // it is empty the answer is false, and `dispatchToBackend` logs the message as dropped.
    state.coreRoutes.defaultHandler = [&state](const DrainCallCtx& call, Bytes message) {
        return state.forwardToControl && state.forwardToControl(call, message);
    };
    for (const CoreRoute& route : kCoreRoutes) {
        const RouteHandler answer = [&state, handle = route.handle](const DrainCallCtx& call, Bytes message) {
            handle({state, call, OscMessage(message)});
            // A refused message counts as handled too, since its sender has been answered.
            return true;
        };
        // A null handler must not be wrapped in `answer`, which would call it.
        state.coreRoutes.add(route.suffix, route.handle ? answer : state.coreRoutes.defaultHandler);
    }
}

// Verbs go by the route table and other routable messages to the guest. What neither takes ends in
// the log line, which is rate-limited so that a stream of such messages does not crowd out other
// lines.
void CoreHostState::dispatchToBackend(const DrainCallCtx& call, Bytes message) {
    const std::string_view address = oscAddress(message);
    if (address.starts_with(kVerbPrefix)) {
        if (coreRoutes.dispatch(call, message))
            return;
    } else if (isRoutable(message)) {
        // Returns whether or not there is a guest, so an engine command that arrives between
        // guests is dropped without a log line.
        return engineCoreRoute(*this, call, message);
    }
    if (noBackendLog.admit())
        outbox.log("ERROR: no backend for OSC %.*s — dropped", static_cast<int>(address.size()), address.data());
}

} // namespace zelkor
