// The four verbs under "/zuzarader/param/". Each returns why it refuses, or null.
#include "core/osc_message.h"
#include "core/outbox.h"
#include "core/params.h"

#include <cmath>

namespace zelkor {
namespace {

using namespace param_error;

// What a verb's handler works on, gathered for one call. It holds references, so it must not
// outlive the message or the outbox.
struct ParamRequest {
    Outbox& outbox;
    int32_t source;
    const OscMessage& message;
    ParamTable& table;
    PerformanceMetrics& metrics;

    uint32_t generation() const { return table.generation / 2; }

    // The capacity is a template argument so that each verb sizes its own reply buffer, which
    // lives on the stack.
    template <size_t Capacity, class... Arguments>
    void reply(std::string_view address, const Arguments&... arguments) const {
        OscBuffer<Capacity> message(address, arguments...);
        outbox.coreSendReply(source, message.writer());
    }
};

const char* define(const ParamRequest& request) {
    const OscMessage& message = request.message;
    if (message.tags() != "b" && message.tags() != "bb")
        return kMalformed;
    // Dereferenced without a test because the tags have just shown that the first argument is a
    // blob.
    const Bytes blob = *message[0].blob();
    if (blob.empty() || blob.size() % sizeof(ParamDef) != 0)
        return kMalformed;

    // The records are copied out because a blob's bytes need not be aligned for a `ParamDef`. The
    // size is compared before the copy: a blob of exactly `kCapacity` records fits, one more is
    // refused.
    ParamDef records[ParamTable::kCapacity];
    if (blob.size() > sizeof records)
        return kNoRoom;
    std::memcpy(records, blob.data(), blob.size());
    // With the tags "b" there is no second argument, and the records are checked against empty
    // text.
    if (const char* refusal = paramDefine(request.table, {records, blob.size() / sizeof(ParamDef)},
                                          message[1].blob().value_or(Bytes()), kClientDefiner))
        return refusal;

    request.metrics.paramCount.set(request.table.count);
    request.metrics.paramGeneration.set(request.generation());
    request.reply<64>("/zuzarader/param/define.reply", request.generation(), request.table.count);
    return nullptr;
}

const char* list(const ParamRequest& request) {
    constexpr size_t kEntriesPerPage = 16;
    const OscArgument given = request.message[0];
    // No argument means slot 0. One that is not an integer becomes -1, and so is refused along
    // with negative slots.
    const int32_t start = given ? given.int32().value_or(-1) : 0;
    if (start < 0)
        return kMalformed;

    const ParamTable& table = request.table;
    std::array<uint32_t, kEntriesPerPage + 1> slots{}; // The last one starts the next page.
    size_t found = 0;
    // Looks for up to 17 used slots, though a page sends 16. If slots 0 to 19 are in use, a list
    // from 0 sends 0 to 15 and names 16 as the next start. If fewer than 17 are found, the last
    // element keeps its 0, which cannot be mistaken for a next page because 16 used slots would
    // have to come before it.
    for (auto slot = static_cast<uint32_t>(start); slot < ParamTable::kCapacity && found < slots.size(); ++slot) {
        if (table.entries[slot].inUse)
            slots[found++] = slot;
    }

    request.reply<64>("/zuzarader/param/list.reply", request.generation(), table.count, slots.back());
    for (const uint32_t slot : std::span(slots.data(), std::min(found, kEntriesPerPage))) {
        const ParamDef& entry = table.entries[slot];
        request.reply<192>("/zuzarader/param/entry", entry.id, std::string_view(entry.name),
                           static_cast<uint32_t>(entry.kind), entry.minimum, entry.maximum, entry.defaultValue,
                           entry.unit, entry.flags, entry.group, slot, table.values[slot], entry.taper, entry.role,
                           entry.textLength);
    }
    return nullptr;
}

/// Calls `visit(entry, value)` for each pair, up to the first that is refused.
template <class Visit>
const char* forEachSetting(const ParamRequest& request, Visit visit) {
    OscArguments arguments = request.message.arguments();
    // The body runs before the test for more, so a message without arguments fails its first read
    // and is malformed instead of an empty success.
    do {
        int32_t id = 0;
        float value = 0;
        if (!arguments.read(id, value))
            return kMalformed;
        const ParamDef* const entry = findParam(request.table, static_cast<uint32_t>(id));
        if (!entry || entry->kind == ParamKind::group)
            return kNoSuchParameter;
        if ((entry->flags & ParamDef::kReadOnlyFlag) != 0 && entry->definer != kClientDefiner)
            return "read-only";
        if (!std::isfinite(value))
            return kBadValue;
        // Passes the table's own entry, not a copy, since `set` works out the slot from its
        // address.
        visit(*entry, value);
    } while (!arguments.empty());
    return nullptr;
}

// Goes through the pairs twice, first with a visitor that does nothing, so a bad third pair leaves
// the first two unapplied. The second pass meets the same answers, because the checks read no
// values and the visitor changes nothing else. When an id occurs twice, the later value stays.
// Success sends no reply.
const char* set(const ParamRequest& request) {
    if (const char* refusal = forEachSetting(request, [](const ParamDef&, float) {}))
        return refusal;
    return forEachSetting(request, [&](const ParamDef& entry, float value) {
        // The entry's distance from the start of `entries` is its slot, which is also the index of
        // its value.
        float& held = request.table.values[&entry - request.table.entries];
        if (const float fitted = fitValue(entry, value); fitted != held) {
            held = fitted;
            request.metrics.paramChanges.add();
        }
    });
}

const char* text(const ParamRequest& request) {
    const auto id = request.message[0].int32();
    if (!id)
        return kMalformed;
    // Groups are accepted here, unlike in `set`, since they may carry text though they have no
    // value.
    const ParamDef* const entry = findParam(request.table, static_cast<uint32_t>(*id));
    if (!entry)
        return kNoSuchParameter;
    request.reply<ParamDef::kMaxTextBytes + 64>("/zuzarader/param/text.reply", *id, request.generation(),
                                                Bytes(request.table.text + entry->textOffset, entry->textLength));
    return nullptr;
}

struct ParamVerb {
    std::string_view address;
    const char* (*handle)(const ParamRequest&);
};

constexpr ParamVerb kParamVerbs[] = {
    {"/zuzarader/param/define", define},
    {"/zuzarader/param/list", list},
    {"/zuzarader/param/set", set},
    {"/zuzarader/param/text", text},
};

const char* perform(const ParamRequest& request) {
    // The address is looked up before the type tags are tested, so an unknown verb is reported as
    // such even when it has no tags.
    const auto verb = std::ranges::find(kParamVerbs, request.message.address(), &ParamVerb::address);
    if (verb == std::end(kParamVerbs))
        return "unknown zuzarader verb";
    return request.message.hasTypeTags() ? verb->handle(request) : kMalformed;
}

/// "/zuzarader/error" to the request's source, counted among the refused parameter requests.
void sendParamError(Outbox& outbox, int32_t source, const OscMessage& message, const char* refusal) {
    outbox.arena()->metrics.paramRefusals.add();
    outbox.coreSendError(source, message.bytes(), refusal);
}

} // namespace

// Needs an outbox that has an arena. Handlers leave the error reply to this function, so they must
// finish their checks before they send a reply of their own; otherwise one request would get both.
void handleParamVerb(Outbox& outbox, int32_t source, const OscMessage& message) {
    ZuzaraderArena& arena = *outbox.arena();
    if (const char* refusal = perform({outbox, source, message, arena.params, arena.metrics}))
        sendParamError(outbox, source, message, refusal);
}

} // namespace zelkor
