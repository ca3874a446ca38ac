// Defines and sets the parameters in the arena's table. For the thread that holds the core's lock; nothing allocates.
// A request is checked whole before any of it is applied, so a refusal leaves the table as it was.
#pragma once

#include "core/shared_memory/param_table.h"
#include "zuzarader/base/bytes.h"

namespace zelkor {

class OscMessage;
class Outbox;

/// Who an entry belongs to. The values above this one are the server's own.
inline constexpr uint32_t kClientDefiner = 0xfffffffd;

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

/// Defines, redefines and removes entries in one transaction.
const char* paramDefine(ParamTable& table, std::span<const ParamDef> records, Bytes text, uint32_t definer);

/// Answers a verb under "/zuzarader/param/".
void handleParamVerb(Outbox& outbox, int32_t source, const OscMessage& message);

} // namespace zelkor
