/*
 * Lets the engine reach back into the core, for replies, log lines, sinks, memory, assets, scopes,
 * the schedule, parameters and gauges. Each callback turns its user word back into the core handle
 * and passes the request to the part of the core that owns the matter. Where a callback tests its
 * arguments, a bad one ends the call with false, 0 or no effect. The state is used without taking
 * a lock here, since the surrounding call into the engine already holds it.
 */
#include "core/guest_host.h"

#include "core/core_state.h"
#include "core/params.h"
#include "core/stream_writers.h"
#include "zuzarader/sinks/sinks.h"

namespace zelkor {
namespace {

// Valid only for the word that `guestHostCallbacks` stored, as the cast cannot check the type.
ZuzaraderCore* coreOf(void* user) { return static_cast<ZuzaraderCore*>(user); }

/// The engine calls back only from inside the core's own calls, so the state is there and held.
CoreHostState& stateOf(void* user) { return *static_cast<CoreHostState*>(zuzarader_core_host(coreOf(user))); }

} // namespace

// Designated initialisers must follow the order in which the struct declares its fields, so a new
// callback has to be inserted at its declared place.
engine::EngineHostCallbacks guestHostCallbacks(ZuzaraderCore* core) {
    return {
        .userData = core,
        .sendReply = hostSendReply,
        .log = hostLog,
        .addSink = hostAddSink,
        .sinkSend = hostSinkSend,
        .free = hostGuestFree,
        .releaseAsset = hostReleaseAsset,
        .alloc = hostGuestAlloc,
        .scopeAcquire = hostScopeAcquire,
        .scopePublish = hostScopePublish,
        .scopeRelease = hostScopeRelease,
        .clearSchedule = hostClearSchedule,
        .setParams = hostSetParams,
        .getParam = hostGetParam,
        .setParam = hostSetParam,
        .setGauge = hostSetGauge,
        .allocZeroed = hostGuestAllocZeroed,
    };
}

bool hostSendReply(void* user, uint32_t target, const uint8_t* bytes, int32_t size) {
    // The size is tested while it is still signed: cast to `size_t`, -1 would become an enormous
    // length.
    if (!bytes || size <= 0)
        return false;
    // The target keeps its bits but changes sign: 0xFFFFFFFF arrives as -1.
    return stateOf(user).outbox.coreSendReply(static_cast<int32_t>(target), {bytes, static_cast<size_t>(size)});
}

void hostLog(void* user, int32_t, const char* text) {
    if (!text)
        return;
    std::string_view line(text);
    // Takes off one newline at most; a text that ends in two keeps the first.
    if (line.ends_with('\n'))
        line.remove_suffix(1);
    // The line goes out as "/zuzarader/debug", or is held, or goes to stderr.
    stateOf(user).outbox.logLine(line);
}

uint32_t hostAddSink(void* user, uint32_t type, const char* target, uint32_t firstClassCells) {
    // 0 stands for no sink, and `hostSinkSend` accepts nothing for it.
    if (!target)
        return 0;
    return zuzarader::zuzarader_sinks_add_guest(zuzarader::zuzarader_core_sinks(coreOf(user)),
                                                static_cast<zuzarader::SinkType>(type), target, firstClassCells);
}

int32_t hostSinkSend(void* user, int32_t sink, const void* data, int32_t size, uint64_t time) {
    if (!data || size <= 0 || sink <= 0)
        return 0;
    return zuzarader::zuzarader_sinks_send(zuzarader::zuzarader_core_sinks(coreOf(user)),
                                           static_cast<zuzarader::SinkId>(sink),
                                           {static_cast<const uint8_t*>(data), static_cast<size_t>(size)}, time);
}

void hostGuestFree(void* user, void* block) { stateOf(user).guest.memory().hostGuestFree(block); }

bool hostReleaseAsset(void* user, uint32_t id) {
    // Also refuses while the engine is being constructed, because the epoch is raised only
    // afterwards, in `publish`.
    CoreHostState& state = stateOf(user);
    // What a departing guest lets go of is kept for the next one.
    if (!state.arena().header.hasGuest())
        return false;
    // An unknown id gives false, just as a missing guest does.
    AssetEntry* const entry = state.assets.assetTableFind(static_cast<int32_t>(id));
    if (entry)
        state.assets.release(*entry);
    return entry != nullptr;
}

void* hostGuestAlloc(void* user, uint64_t size) { return stateOf(user).guest.memory().hostGuestAlloc(size); }

void* hostGuestAllocZeroed(void* user, uint64_t size) { return stateOf(user).guest.memory().allocZeroed(size); }

bool hostScopeAcquire(void* user, int32_t index, int32_t channels, engine::ScopeBufferHandle* handle) {
    CoreHostState& state = stateOf(user);
    // The signs are checked before the index is cast, so a negative one cannot turn into a large
    // slot number.
    if (!handle || index < 0 || channels < 0 ||
        !zuzarader_taps_open(zuzarader_core_taps(state.core), state.arena().bytes().data(),
                             static_cast<uint32_t>(index), channels, *handle))
        return false;
    // The slot's own count is what the engine must go by; it need not be the one asked for.
    handle->channels = handle->slot->channels;
    return true;
}

void hostScopePublish(void* user, engine::ScopeBufferHandle* handle, const float* const* channels, uint32_t count,
                      uint32_t frames) {
    // Only the handle that the tap table holds writes: a scope whose slot another took over writes nothing.
    CoreHostState& state = stateOf(user);
    // Ownership is settled before `handle->slot` is touched, and a block without channels or
    // frames leaves the slot as it was.
    if (!handle || !zuzarader_taps_owns(zuzarader_core_taps(state.core), *handle) || !channels || count == 0 ||
        frames == 0)
        return;
    const CoreClock* const clock = state.clock.clock();
    // Without a clock the frames are stamped with position 0.
    feedTap(*handle->slot, {channels, count}, frames, clock ? clock->framePosition() : 0);
}

void hostScopeRelease(void* user, engine::ScopeBufferHandle* handle) {
    if (!handle)
        return;
    CoreHostState& state = stateOf(user);
    zuzarader_taps_close(zuzarader_core_taps(state.core), state.arena().bytes().data(), *handle);
}

// Names `kBundleTag` for the flush, whereas `Guest` clears the events as a whole on bring-up and
// removal.
void hostClearSchedule(void* user) { stateOf(user).timed.flush(kBundleTag); }

int32_t hostSetParams(void* user, const void* records, uint32_t count, const char* text, int32_t textLength,
                      uint32_t* slots) {
    const char* refusal = nullptr;
    // The records are cast, not converted, so the engine must lay them out exactly as `ParamDef`.
    const int32_t result =
        paramDefineFromHost(coreOf(user), static_cast<const ParamDef*>(records), count,
                            reinterpret_cast<const uint8_t*>(text), textLength, kGuestDefiner, slots, &refusal);
    // Starts out null, so a failure for which no reason was given is returned but not logged.
    if (result < 0 && refusal)
        stateOf(user).outbox.log("ERROR: the guest's parameters were refused: %s", refusal);
    return result;
}

float hostGetParam(void* user, int32_t slot) { return paramGetFromHost(coreOf(user), static_cast<uint32_t>(slot)); }

int32_t hostSetParam(void* user, int32_t slot, float value) {
    // Writes as the same definer under which `hostSetParams` defines the guest's parameters.
    return paramSetFromHost(coreOf(user), static_cast<uint32_t>(slot), value, kGuestDefiner);
}

void hostSetGauge(void* user, uint32_t gauge, uint32_t value) {
    auto& gauges = stateOf(user).arena().metrics.gauges;
    // A gauge number beyond the array is ignored, so the engine may report more than the metrics
    // have room for.
    if (gauge < gauges.size())
        gauges[gauge].set(value);
}

} // namespace zelkor
