// The host's callbacks as the engine calls them: a null function is skipped, and memory comes from the process heap
// when the host gives no `alloc`. Engine thread only.
#pragma once

#include "engine/engine_core.h"

namespace zelkor::engine {

class EngineHost {
public:
    static constexpr size_t kAlignment = 64;

    /// Without callbacks: nothing is sent or logged, and memory is the process heap's.
    EngineHost() = default;
    explicit EngineHost(const EngineHostCallbacks* callbacks)
        : mCalls(callbacks ? *callbacks : EngineHostCallbacks{}) {}

    const EngineHostCallbacks& callbacks() const { return mCalls; }

    void sendReply(uint32_t target, Bytes message) const;
    /// Cuts the text to 1023 characters.
    void log(std::string_view text) const;

    /// A block aligned to `kAlignment`, or null. Never asked for 0 bytes.
    void* alloc(size_t size) const;
    void* allocZeroed(size_t size) const;
    /// Null is ignored. With the host's `alloc` and no `free`, blocks are not freed.
    void free(void* block) const;

    void releaseAsset(uint32_t id) const;
    bool scopeAcquire(int32_t index, int32_t channels, ScopeBufferHandle& handle) const;
    void scopePublish(ScopeBufferHandle& handle, std::span<const float* const> channels, uint32_t frames) const;
    void scopeRelease(ScopeBufferHandle& handle) const;
    void clearSchedule() const;
    void setGauge(Gauge gauge, uint32_t value) const;

private:
    EngineHostCallbacks mCalls{};
};

} // namespace zelkor::engine
