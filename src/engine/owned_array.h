// An array in a block of the host's memory or of the real-time pool, given back when its owner goes.
#pragma once

#include "engine/engine_host.h"

#include <memory>
#include <utility>

namespace zelkor::engine {

template <class T, class Source = EngineHost>
class OwnedArray {
    static_assert(std::is_trivially_destructible_v<T>);

public:
    OwnedArray() = default;
    OwnedArray(OwnedArray&& other) noexcept : mSource(other.mSource), mItems(std::exchange(other.mItems, {})) {}
    OwnedArray& operator=(OwnedArray other) noexcept {
        std::swap(mSource, other.mSource);
        std::swap(mItems, other.mItems);
        return *this;
    }
    ~OwnedArray() {
        if (*this)
            mSource->free(mItems.data());
    }

    /// The memory is not touched. Empty without memory, or for a count of 0.
    static OwnedArray uninitialized(Source& source, size_t count) {
        OwnedArray array;
        array.mSource = &source;
        if (void* block = count != 0 ? source.alloc(count * sizeof(T)) : nullptr)
            array.mItems = {static_cast<T*>(block), count};
        return array;
    }

    static OwnedArray filled(Source& source, size_t count, const T& value = {}) {
        OwnedArray array = uninitialized(source, count);
        std::uninitialized_fill(array.mItems.begin(), array.mItems.end(), value);
        return array;
    }

    explicit operator bool() const { return !mItems.empty(); }
    std::span<T> items() const { return mItems; }
    T* data() const { return mItems.data(); }

private:
    Source* mSource = nullptr;
    std::span<T> mItems;
};

} // namespace zelkor::engine
