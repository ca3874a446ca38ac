// The parameter table as the guest engine reaches it through its host callbacks.
#include "core/core_state.h"
#include "core/params.h"

#include <cmath>

namespace zelkor {
namespace {

/// Runs `use(table, metrics)` with the core taken, or returns `otherwise` when there is no table to use.
template <class Use, class Result>
Result withParamTable(ZuzaraderCore* core, Result otherwise, Use use) {
    // The lock lives until this function returns, so `use` runs wholly under it and must not keep
    // the references it is given.
    const LockedState state(core);
    if (!state.hasArena())
        return otherwise;
    ZuzaraderArena& arena = state->arena();
    return paramTableValid(arena.params) ? use(arena.params, arena.metrics) : otherwise;
}

/// Why the guest may not set the slot to the value, or null.
const char* settingRefusal(const ParamTable& table, uint32_t slot, float value, uint32_t definer) {
    // Definers below 0xfffffffd are refused, which leaves the client, the guest and the one value
    // between them. The slot is tested here as well, before it indexes the entries.
    if (definer < kClientDefiner || slot >= ParamTable::kCapacity)
        return param_error::kMalformed;
    const ParamDef& entry = table.entries[slot];
    if (!entry.inUse || entry.kind == ParamKind::group)
        return param_error::kNoSuchParameter;
    // Read-only binds others: the definer that the entry belongs to may still set it.
    if ((entry.flags & ParamDef::kReadOnlyFlag) != 0 && entry.definer != definer)
        return "read-only";
    return std::isfinite(value) ? nullptr : param_error::kBadValue;
}

} // namespace

bool paramTableValid(const ParamTable& table) {
    // The magic is loaded first, with acquire, so the version and whatever a caller reads
    // afterwards cannot be read ahead of it.
    return table.magic.load(std::memory_order_acquire) == ParamTable::kMagic && table.version == ParamTable::kVersion;
}

bool paramTableValid(ZuzaraderCore* core) {
    return withParamTable(core, false, [](ParamTable&, PerformanceMetrics&) { return true; });
}

int32_t paramDefineFromHost(ZuzaraderCore* core, const ParamDef* records, uint32_t count, const uint8_t* text,
                            int32_t textLength, uint32_t definer, uint32_t* slots, const char** error) {
    // Stands as the answer when `core` or `records` is null, in which case the lock is not taken.
    const char* refusal = param_error::kMalformed;
    if (core && records) {
        refusal = withParamTable(core, "no instance", [&](ParamTable& table, PerformanceMetrics& metrics) {
            const Bytes textBytes = text && textLength > 0 ? Bytes(text, static_cast<size_t>(textLength)) : Bytes();
            const char* const outcome = paramDefine(table, {records, count}, textBytes, definer,
                                                    slots ? std::span(slots, count) : std::span<uint32_t>());
            if (outcome) {
                metrics.paramRefusals.add();
            } else {
                metrics.paramCount.set(table.count);
                // Half the stored counter, the same figure that the verbs report: a stored 6 is
                // published as 3.
                metrics.paramGeneration.set(table.generation / 2);
            }
            return outcome;
        });
    }
    // Written on success as well, when it becomes null, so a reason from an earlier call does not
    // linger.
    if (error)
        *error = refusal;
    return refusal ? -1 : static_cast<int32_t>(count);
}

int32_t paramSetFromHost(ZuzaraderCore* core, uint32_t slot, float value, uint32_t definer) {
    return withParamTable(core, 0, [&](ParamTable& table, PerformanceMetrics& metrics) {
        if (settingRefusal(table, slot, value, definer)) {
            metrics.paramRefusals.add();
            return 0;
        }
        float& held = table.values[slot];
        // The held value is compared with the fitted one. Sending 200 to an integer entry of 0 to
        // 127 that holds 127 gives 127 again: no change is counted, yet the answer is 1.
        if (const float fitted = fitValue(table.entries[slot], value); fitted != held) {
            held = fitted;
            metrics.paramChanges.add();
        }
        return 1;
    });
}

// A held 0 and a failed read look alike to the caller.
float paramGetFromHost(ZuzaraderCore* core, uint32_t slot) {
    return withParamTable(core, 0.f, [slot](ParamTable& table, PerformanceMetrics&) {
        return slot < ParamTable::kCapacity ? table.values[slot] : 0.f;
    });
}

} // namespace zelkor
