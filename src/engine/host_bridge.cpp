#include "engine/host_bridge.h"

#include "engine/hidden_world.h"
#include "zuzarader/base/text.h"

#include <cstdlib>

namespace zelkor::engine {

void* EngineHostCallbacks::alloc(size_t size) { return std::aligned_alloc(kAlignment, alignUp(size, kAlignment)); }
void EngineHostCallbacks::free(void* block) { std::free(block); }

void* EngineHostCallbacks::allocZeroed(size_t size) {
    void* const block = alloc(size);
    return block ? std::memset(block, 0, size) : nullptr;
}

EngineHostCallbacks& World_Host(const World& world) { return world.mHidden->mHost; }
AllocPool& World_Pool(World& world) { return *world.mHidden->mPool; }

void World_Print(World& world, const char* format, ...) {
    char buffer[1024];
    va_list arguments;
    va_start(arguments, format);
    const std::string_view text = formatListInto(buffer, format, arguments);
    va_end(arguments);
    if (!text.empty())
        World_Host(world).log(text);
}

void* World_HostAlloc(World& world, size_t size) { return size != 0 ? World_Host(world).alloc(size) : nullptr; }

void* World_Calloc(World& world, size_t count, size_t size) {
    size_t total;
    return __builtin_mul_overflow(count, size, &total) || total == 0 ? nullptr : World_Host(world).allocZeroed(total);
}

void World_HostFree(World& world, const void* block) {
    if (block && !World_InAssetsArea(world, block))
        World_Host(world).free(const_cast<void*>(block));
}

MutableBytes World_AssetsArea(const World& world) { return world.mHidden->mAssetsArea; }
MutableBytes World_ReturnsArea(const World& world) { return world.mHidden->mReturnsArea; }

bool World_InAssetsArea(const World& world, const void* address) {
    const MutableBytes area = World_AssetsArea(world);
    return reinterpret_cast<uintptr_t>(address) - reinterpret_cast<uintptr_t>(area.data()) < area.size();
}

void World_ReleaseBufferAsset(World& world, int32_t bufferNumber) {
    if (bufferNumber >= 0)
        World_Host(world).releaseAsset(static_cast<uint32_t>(bufferNumber));
}

std::span<const int16_t> World_PianoWavetable(const World& world) { return world.mHidden->mPianoWavetable; }

void World_SetPianoWavetable(World& world, std::span<const int16_t> table) {
    World_HostFree(world, std::exchange(world.mHidden->mPianoWavetable, table).data());
}

bool World_GetScopeBuffer(World& world, int32_t index, int32_t channels, ScopeBufferHandle& handle) {
    handle = {};
    return index >= 0 && channels >= 0 && World_Host(world).scopeAcquire(index, channels, handle);
}

void World_WriteScopeBuffer(World& world, ScopeBufferHandle& handle, std::span<const float* const> channels,
                            uint32_t frames) {
    if (handle.slot)
        World_Host(world).scopePublish(handle, channels, frames);
}

void World_ReleaseScopeBuffer(World& world, ScopeBufferHandle& handle) { World_Host(world).scopeRelease(handle); }

double World_HostTime(const World& world) {
    const uint64_t time = world.mHidden->mHostTime;
    return static_cast<uint32_t>(time >> 32) + static_cast<uint32_t>(time) * 0x1p-32;
}

const void* World_TempoState(const World& world) { return world.mHidden->mTempoState; }

} // namespace zelkor::engine
