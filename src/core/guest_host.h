// The callbacks that the core hands the engine. Each finds the core's state through the user word, the core handle,
// and is called only from inside one of the core's own calls into the engine.
#pragma once

#include "core/core_handle.h"
#include "engine/engine_core.h"

namespace zelkor {

struct CoreHostState;

/// The fifteen host functions, in the engine's order, and the zeroing allocation, with `core` as the user word.
engine::EngineHostCallbacks guestHostCallbacks(ZuzaraderCore* core);

// Each of these is one of the callbacks; `user` is the core handle.
bool hostSendReply(void* user, uint32_t target, const uint8_t* bytes, int32_t size);
void hostLog(void* user, int32_t level, const char* text);
uint32_t hostAddSink(void* user, uint32_t type, const char* target, uint32_t firstClassCells);
int32_t hostSinkSend(void* user, int32_t sink, const void* data, int32_t size, uint64_t time);
void hostGuestFree(void* user, void* block);
bool hostReleaseAsset(void* user, uint32_t id);
void* hostGuestAlloc(void* user, uint64_t size);
/// Clears only what the guest's pool has used before.
void* hostGuestAllocZeroed(void* user, uint64_t size);
bool hostScopeAcquire(void* user, int32_t index, int32_t channels, engine::ScopeBufferHandle* handle);
void hostScopePublish(void* user, engine::ScopeBufferHandle* handle, const float* const* channels, uint32_t count,
                      uint32_t frames);
void hostScopeRelease(void* user, engine::ScopeBufferHandle* handle);
void hostClearSchedule(void* user);
/// `records` are `ParamDef`s. Logs the reason of a refusal.
int32_t hostSetParams(void* user, const void* records, uint32_t count, const char* text, int32_t textLength,
                      uint32_t* slots);
float hostGetParam(void* user, int32_t slot);
int32_t hostSetParam(void* user, int32_t slot, float value);
void hostSetGauge(void* user, uint32_t gauge, uint32_t value);

} // namespace zelkor
