// Memory straight from the system: page aligned, all zero, and costing nothing until it is touched.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <utility>

namespace zelkor::platform {

class Pages {
public:
    Pages() = default;
    /// Empty when the system refuses, or `size` is 0.
    explicit Pages(size_t size);
    Pages(Pages&& other) noexcept : mBytes(std::exchange(other.mBytes, {})) {}
    Pages& operator=(Pages other) noexcept {
        std::swap(mBytes, other.mBytes);
        return *this;
    }
    ~Pages();

    explicit operator bool() const { return !mBytes.empty(); }
    std::span<uint8_t> bytes() const { return mBytes; }
    uint8_t* data() const { return mBytes.data(); }
    size_t size() const { return mBytes.size(); }

private:
    std::span<uint8_t> mBytes;
};

} // namespace zelkor::platform
