// The owner of a transform's plan. The plan lies in the real-time pool and is made and destroyed through the interface
// table, so a spectral unit keeps one as a member and writes no destructor.
#pragma once

#include "units/kit/define.h"

#include <utility>

namespace zelkor::units {

/// Where the engine's transforms take a plan's memory: the World's real-time pool.
inline FftAllocator poolFftAllocator(World& world) {
    return {[](void* context, size_t bytes) {
                World& world = *static_cast<World*>(context);
                return services(world).rtAlloc(world, bytes);
            },
            [](void* context, void* block) {
                World& world = *static_cast<World*>(context);
                services(world).rtFree(world, block);
            },
            &world};
}

class PoolFftPlan {
public:
    PoolFftPlan() = default;
    PoolFftPlan(PoolFftPlan&& other) noexcept { swap(other); }
    PoolFftPlan& operator=(PoolFftPlan other) noexcept {
        swap(other);
        return *this;
    }
    ~PoolFftPlan() {
        if (mPlan)
            services(*mWorld).fftDestroy(mPlan, poolFftAllocator(*mWorld));
    }

    /// Takes a plan in place of the one it held. False without memory, when `fullSize` is not a power of two from 8 to
    /// 32768, or when `windowSize` is not from 1 to `fullSize`.
    [[nodiscard]] bool make(World& world, uint32_t fullSize, uint32_t windowSize, FftWindow window) {
        *this = {};
        mWorld = &world;
        mPlan = services(world).fftCreate(poolFftAllocator(world), fullSize, windowSize, window);
        return mPlan != nullptr;
    }

    explicit operator bool() const { return mPlan != nullptr; }
    FftPlan& operator*() const { return *mPlan; }
    FftPlan* operator->() const { return mPlan; }

private:
    void swap(PoolFftPlan& other) {
        std::swap(mWorld, other.mWorld);
        std::swap(mPlan, other.mPlan);
    }

    World* mWorld = nullptr;
    FftPlan* mPlan = nullptr;
};

} // namespace zelkor::units
