// Defines and sets the parameters in the arena's table. For the thread that holds the core's lock; nothing allocates.
// A request is checked whole before any of it is applied, so a refusal leaves the table as it was.
#pragma once

#include "core/core_handle.h"
#include "core/shared_memory/param_table.h"
#include "zuzarader/base/bytes.h"

namespace zelkor {

class OscMessage;
class Outbox;

/// Who an entry belongs to. The values above this one are the server's own.
inline constexpr uint32_t kClientDefiner = 0xfffffffd;
/// The guest engine, through its host callbacks.
inline constexpr uint32_t kGuestDefiner = 0xffffffff;

namespace param_error {
inline constexpr const char* kMalformed = "malformed";
inline constexpr const char* kNoRoom = "no room in the parameter table";
inline constexpr const char* kNoSuchParameter = "no such parameter";
inline constexpr const char* kBadValue = "a bad range or value";
inline constexpr const char* kBadRole = "a role another entry holds, or one that does not fit the facts";
} // namespace param_error

void resetParamTable(ParamTable& table);

/// The entry with this id, or null.
ParamDef* findParam(ParamTable& table, uint32_t id);

/// The value that the entry can take: rounded unless it is continuous, and within its range.
float fitValue(const ParamDef& entry, float value);

// These return why the request is refused, or null.

/// Checks one record, and its share of `text`, on its own.
const char* checkParam(const ParamDef& record, Bytes text);

/// Defines, redefines and removes entries in one transaction. `slots`, when it is not empty, gets each record's slot;
/// a removal's is left as it was.
const char* paramDefine(ParamTable& table, std::span<const ParamDef> records, Bytes text, uint32_t definer,
                        std::span<uint32_t> slots = {});

/// Whether the arena's table has been laid out, so that it can be read and written.
bool paramTableValid(ZuzaraderCore* core);
bool paramTableValid(const ParamTable& table);

// What the guest engine's callbacks call: they take the core's lock unless the calling thread holds it, and count
// each refusal among the refused parameter requests.

/// `count` on success; -1 with the reason in `error`, which may be null. `slots` is null or holds `count` slots.
int32_t paramDefineFromHost(ZuzaraderCore* core, const ParamDef* records, uint32_t count, const uint8_t* text,
                            int32_t textLength, uint32_t definer, uint32_t* slots, const char** error);
/// 1 when the value was taken, fitted to the entry's range; 0 when refused.
int32_t paramSetFromHost(ZuzaraderCore* core, uint32_t slot, float value, uint32_t definer);
/// The slot's value; 0 for a slot beyond the table, or without one.
float paramGetFromHost(ZuzaraderCore* core, uint32_t slot);

/// Answers a verb under "/zuzarader/param/".
void handleParamVerb(Outbox& outbox, int32_t source, const OscMessage& message);

} // namespace zelkor
