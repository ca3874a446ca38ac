// What the core does when the engine calls back. Always inside one of the core's own calls into it.
#pragma once

#include "engine/engine_core.h"

namespace zelkor {

struct CoreHostState;

class GuestHost final : public engine::EngineHostCallbacks {
public:
    explicit GuestHost(CoreHostState& state) : mState(state) {}

    void sendReply(uint32_t target, Bytes message) override;
    void log(std::string_view text) override;
    void* alloc(size_t size) override;
    void* allocZeroed(size_t size) override;
    void free(void* block) override;
    void releaseAsset(uint32_t id) override;
    bool scopeAcquire(int32_t index, int32_t channels, engine::ScopeBufferHandle& handle) override;
    void scopePublish(engine::ScopeBufferHandle& handle, std::span<const float* const> channels,
                      uint32_t frames) override;
    void scopeRelease(engine::ScopeBufferHandle& handle) override;
    void clearSchedule() override;
    void setGauge(engine::Gauge gauge, uint32_t value) override;

private:
    CoreHostState& mState;
};

} // namespace zelkor
