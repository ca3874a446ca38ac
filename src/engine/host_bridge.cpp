/*
 * Forwards what the engine asks of its host to the callbacks in mCalls, with mCalls.userData as
 * the first argument of each. A callback that is not set is passed over, except that without alloc
 * the memory comes from the C library. The World_ functions reach the EngineHost through
 * world.mHidden, and some put checks in front of it, against sizes of 0, products that overflow,
 * negative numbers or blocks of the assets area.
 */
#include "engine/host_bridge.h"

#include "engine/fft.h"
#include "engine/hidden_world.h"
#include "engine/world_functions.h"
#include "zuzarader/base/text.h"

#include <cstdlib>

namespace zelkor::engine {

void EngineHost::sendReply(uint32_t target, Bytes message) const {
    if (mCalls.sendReply && !message.empty())
        mCalls.sendReply(mCalls.userData, target, message.data(), static_cast<int32_t>(message.size()));
}

void EngineHost::log(std::string_view text) const {
    constexpr int32_t kLevel = 6;
    if (!mCalls.log || text.empty())
        return;
    // The callback gets no length and the text need not end in a NUL, so it is copied and ended
    // here. Of 2000 bytes the first 1023 go out.
    char line[1024];
    *std::copy_n(text.data(), std::min(text.size(), sizeof line - 1), line) = 0;
    mCalls.log(mCalls.userData, kLevel, line);
}

void* EngineHost::alloc(size_t size) const {
    if (mCalls.alloc)
        return mCalls.alloc(mCalls.userData, size);
    // std::aligned_alloc wants a multiple of the alignment: at 64, a request for 100 bytes becomes
    // 128.
    return std::aligned_alloc(kAlignment, alignUp(size, kAlignment));
}

void* EngineHost::allocZeroed(size_t size) const {
    // The host's allocZeroed counts only beside its alloc, because free chooses by alloc alone and
    // would otherwise hand a block of the host's to std::free.
    if (mCalls.alloc && mCalls.allocZeroed)
        return mCalls.allocZeroed(mCalls.userData, size);
    void* const block = alloc(size);
    return block ? std::memset(block, 0, size) : nullptr;
}

void EngineHost::free(void* block) const {
    if (!block)
        return;
    if (!mCalls.alloc)
        std::free(block);
    else if (mCalls.free)
        mCalls.free(mCalls.userData, block);
}

void EngineHost::releaseAsset(uint32_t id) const {
    if (mCalls.releaseAsset)
        mCalls.releaseAsset(mCalls.userData, id);
}

bool EngineHost::scopeAcquire(int32_t index, int32_t channels, ScopeBufferHandle& handle) const {
    return mCalls.scopeAcquire && mCalls.scopeAcquire(mCalls.userData, index, channels, &handle);
}

void EngineHost::scopePublish(ScopeBufferHandle& handle, std::span<const float* const> channels,
                              uint32_t frames) const {
    if (mCalls.scopePublish)
        mCalls.scopePublish(mCalls.userData, &handle, channels.data(), static_cast<uint32_t>(channels.size()), frames);
}

void EngineHost::scopeRelease(ScopeBufferHandle& handle) const {
    if (mCalls.scopeRelease)
        mCalls.scopeRelease(mCalls.userData, &handle);
}

void EngineHost::clearSchedule() const {
    if (mCalls.clearSchedule)
        mCalls.clearSchedule(mCalls.userData);
}

void EngineHost::setGauge(Gauge gauge, uint32_t value) const {
    if (mCalls.setGauge)
        mCalls.setGauge(mCalls.userData, static_cast<uint32_t>(gauge), value);
}

EngineHost& World_Host(const World& world) { return world.mHidden->mHost; }
RTPool& World_Pool(World& world) { return *world.mHidden->mPool; }
size_t World_TotalFreeMemory(World& world) { return World_Pool(world).totalFree(); }
size_t World_LargestFreeBlock(World& world) { return World_Pool(world).largestFree(); }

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
    // With a 64-bit size_t, 2^61 + 1 items of 8 bytes would wrap to a block of 8 bytes; the check
    // gives null instead.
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
    // One unsigned comparison tests both ends. For an area of 100 bytes at 1000, address 1099
    // gives 99 and is inside, 1100 gives 100 and is not, and 999 wraps to a huge number. An empty
    // area holds no address.
    return reinterpret_cast<uintptr_t>(address) - reinterpret_cast<uintptr_t>(area.data()) < area.size();
}

void World_ReleaseBufferAsset(World& world, int32_t bufferNumber) {
    if (bufferNumber >= 0)
        World_Host(world).releaseAsset(static_cast<uint32_t>(bufferNumber));
}

void World_SetPianoWavetable(World& world, std::span<const int16_t> table) {
    // The field gets the new table before the old one is freed, so it does not point at freed
    // memory in between.
    World_HostFree(world, std::exchange(world.mPianoWavetable, table).data());
}

bool World_GetScopeBuffer(World& world, int32_t index, int32_t channels, ScopeBufferHandle& handle) {
    // Cleared before the checks, so that a refused index leaves no slot from an earlier grant and
    // World_WriteScopeBuffer then does nothing.
    handle = {};
    return index >= 0 && channels >= 0 && World_Host(world).scopeAcquire(index, channels, handle);
}

void World_WriteScopeBuffer(World& world, ScopeBufferHandle& handle, std::span<const float* const> channels,
                            uint32_t frames) {
    if (handle.slot)
        World_Host(world).scopePublish(handle, channels, frames);
}

void World_ReleaseScopeBuffer(World& world, ScopeBufferHandle& handle) { World_Host(world).scopeRelease(handle); }

} // namespace zelkor::engine
