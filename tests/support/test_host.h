// A host for an engine in the test's own process: each callback of the engine's record is a virtual function, which
// a test overrides where it needs more of a host. What it leaves alone does nothing, but for the process heap.
#pragma once

#include "engine/engine_core.h"

#include <cstdlib>
#include <cstring>

namespace zelkor::test {

class TestHost {
public:
    static constexpr size_t kAlignment = 64;

    virtual ~TestHost() = default;

    virtual void sendReply(uint32_t /*target*/, Bytes /*message*/) {}
    virtual void log(std::string_view /*text*/) {}
    virtual void* alloc(size_t size) { return std::aligned_alloc(kAlignment, (size + kAlignment - 1) & -kAlignment); }
    virtual void free(void* block) { std::free(block); }
    virtual void releaseAsset(uint32_t /*id*/) {}
    virtual bool scopeAcquire(int32_t /*index*/, int32_t /*channels*/, engine::ScopeBufferHandle&) { return false; }
    virtual void scopePublish(engine::ScopeBufferHandle&, std::span<const float* const> /*channels*/,
                              uint32_t /*frames*/) {}
    virtual void scopeRelease(engine::ScopeBufferHandle&) {}
    virtual void clearSchedule() {}
    virtual void setGauge(engine::Gauge, uint32_t /*value*/) {}

    /// The engine's record, which calls the functions above on this host.
    const engine::EngineHostCallbacks* callbacks() {
        mCallbacks = {
            .userData = this,
            .sendReply =
                [](void* user, uint32_t target, const uint8_t* bytes, int32_t size) {
                    return host(user).sendReply(target, {bytes, size_t(size)}), true;
                },
            .log = [](void* user, int32_t, const char* text) { host(user).log(text); },
            .free = [](void* user, void* block) { host(user).free(block); },
            .releaseAsset = [](void* user, uint32_t id) { return host(user).releaseAsset(id), true; },
            .alloc = [](void* user, uint64_t size) { return host(user).alloc(size); },
            .scopeAcquire =
                [](void* user, int32_t index, int32_t channels, engine::ScopeBufferHandle* handle) {
                    return host(user).scopeAcquire(index, channels, *handle);
                },
            .scopePublish =
                [](void* user, engine::ScopeBufferHandle* handle, const float* const* channels, uint32_t count,
                   uint32_t frames) {
                    host(user).scopePublish(*handle, {channels, count}, frames);
                },
            .scopeRelease = [](void* user, engine::ScopeBufferHandle* handle) { host(user).scopeRelease(*handle); },
            .clearSchedule = [](void* user) { host(user).clearSchedule(); },
            .setGauge = [](void* user, uint32_t gauge,
                           uint32_t value) { host(user).setGauge(static_cast<engine::Gauge>(gauge), value); },
        };
        return &mCallbacks;
    }

private:
    static TestHost& host(void* user) { return *static_cast<TestHost*>(user); }

    engine::EngineHostCallbacks mCallbacks{};
};

} // namespace zelkor::test

namespace zelkor::engine {

/// An instance whose host is a `TestHost`.
inline EngineCorePtr EngineCore_New(const DspConfig& config, test::TestHost& host, std::string& error) {
    return EngineCore_New(config, host.callbacks(), error);
}

} // namespace zelkor::engine
