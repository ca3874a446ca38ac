/*
 * Takes the verb out of a packet's address and classes it by name alone: a verb belongs either to
 * the audio thread or to the control ring, while needing no guest is a separate question whose
 * answer overlaps both.
 */
#include "core/verbs.h"

#include "core/osc_message.h"

namespace zelkor {
namespace {

constexpr std::string_view kStandaloneCoreVerbs[] = {
    "ping",       "echo",     "sync",       "clock/state/get", "clock/settled/wait", "midi/ports",  "gamepad/devices",
    "track/note", "track/cc", "track/bend", "track/notes_off", "track/plugin/param", "track/param",
};

// A verb that needs a guest also stays on the audio thread. midi/in/enable is the exception under
// its prefix: it needs no guest and goes to the control ring.
bool needsGuest(std::string_view verb) {
    return verb == "schedule" || verb == "sched/flush" || verb.starts_with("asset/") ||
           verb.starts_with("gamepad/in/") || (verb.starts_with("midi/in/") && verb != "midi/in/enable");
}

bool staysOnAudioThread(std::string_view verb) {
    return needsGuest(verb) || verb.starts_with("param/") || std::ranges::count(kStandaloneCoreVerbs, verb) != 0;
}

} // namespace

std::optional<std::string_view> verbOf(Bytes packet) {
    if (!asText(packet).starts_with(kVerbPrefix))
        return std::nullopt;
    const std::string_view address = oscAddress(packet);
    if (address.size() == packet.size())
        return std::nullopt;
    // The prefix holds no NUL, so an address that starts with it is long enough to cut.
    return address.substr(kVerbPrefix.size());
}

bool isCoreVerb(Bytes packet) {
    const auto verb = verbOf(packet);
    return verb && staysOnAudioThread(*verb);
}

bool isControlRingVerb(Bytes packet) {
    const auto verb = verbOf(packet);
    return verb && !staysOnAudioThread(*verb);
}

bool isControlVerb(Bytes packet) {
    const auto verb = verbOf(packet);
    return verb && !needsGuest(*verb);
}

bool isRoutable(Bytes packet) {
    const std::string_view address = oscAddress(packet);
    return packet.size() >= 4 && address.size() < packet.size() && (address.starts_with('/') || address == "#bundle");
}

} // namespace zelkor
