// The one owner of real-time pool memory. As a member of a unit's record it is given back when the synth is freed.
#pragma once

#include "units/kit/define.h"

#include <span>
#include <utility>

namespace zelkor::units {

template <class T>
class PoolArray {
    static_assert(std::is_trivially_copyable_v<T>);

public:
    PoolArray() = default;
    PoolArray(PoolArray&& other) noexcept { swap(other); }
    PoolArray& operator=(PoolArray other) noexcept {
        swap(other);
        return *this;
    }
    ~PoolArray() {
        if (mData)
            services(*mWorld).rtFree(*mWorld, mData);
    }

    /// Takes `count` elements in place of those it held, and leaves them as the pool had them. False when it is
    /// refused.
    [[nodiscard]] bool allocateUncleared(World& world, size_t count) {
        *this = {};
        if (count == 0)
            return true;
        mWorld = &world;
        mData = count <= UINT32_MAX ? static_cast<T*>(services(world).rtAlloc(world, count * sizeof(T))) : nullptr;
        mSize = mData ? count : 0;
        return mData != nullptr;
    }

    /// The same with every element as `T{}`.
    [[nodiscard]] bool allocate(World& world, size_t count) {
        const bool granted = allocateUncleared(world, count);
        std::fill(begin(), end(), T{});
        return granted;
    }

    T* data() const { return mData; }
    size_t size() const { return mSize; }
    bool empty() const { return mSize == 0; }
    T* begin() const { return mData; }
    T* end() const { return mData + mSize; }
    T& operator[](size_t i) const { return mData[i]; }

private:
    void swap(PoolArray& other) {
        std::swap(mWorld, other.mWorld);
        std::swap(mData, other.mData);
        std::swap(mSize, other.mSize);
    }

    World* mWorld = nullptr;
    T* mData = nullptr;
    size_t mSize = 0;
};

} // namespace zelkor::units
