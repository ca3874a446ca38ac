// How commands and units reach the host's memory, areas and callbacks. Engine thread only.
#pragma once

#include "engine/engine_host.h"
#include "engine/unit_interface_table.h"
#include "engine/world.h"

namespace zelkor::engine {

class RTPool;

EngineHost& World_Host(const World& world);
RTPool& World_Pool(World& world);

/// The sizes of all the pool's free chunks together, headers included, and of the largest in its highest bin.
size_t World_TotalFreeMemory(World& world);
size_t World_LargestFreeBlock(World& world);

// The instance as the World sees it.
EngineHost& EngineCore_Host(EngineCore& core);
const DspConfig& EngineCore_Config(const EngineCore& core);
/// The host's memory, 64-byte aligned; null for a size of 0 or when there is none.
void* EngineCore_HostAlloc(EngineCore& core, size_t size);
/// Does nothing for null, or for what lies in the assets area.
void EngineCore_HostFree(EngineCore& core, const void* block);
/// Blocks in which a scope unit found no scope buffer.
uint32_t EngineCore_ScopeMisses(const EngineCore& core);

/// The host's memory, 64-byte aligned. Null for a size of 0, or when there is none.
void* World_HostAlloc(World& world, size_t size);
void* World_Calloc(World& world, size_t count, size_t size);
/// Does nothing for null, or for what lies in the assets area.
void World_HostFree(World& world, const void* block);

MutableBytes World_AssetsArea(const World& world);
MutableBytes World_ReturnsArea(const World& world);
bool World_InAssetsArea(const World& world, const void* address);

/// Tells the host that a buffer has let go of the frames that were committed for it.
void World_ReleaseBufferAsset(World& world, int32_t bufferNumber);

/// Takes over a table in the host's memory, and frees the one before it with `World_HostFree`.
void World_SetPianoWavetable(World& world, std::span<const int16_t> table);

/// Clears the handle and asks the host to fill it. The host chooses the buffer's length.
bool World_GetScopeBuffer(World& world, int32_t index, int32_t channels, ScopeBufferHandle& handle);
/// Does nothing without a granted buffer.
void World_WriteScopeBuffer(World& world, ScopeBufferHandle& handle, std::span<const float* const> channels,
                            uint32_t frames);
void World_ReleaseScopeBuffer(World& world, ScopeBufferHandle& handle);

} // namespace zelkor::engine
