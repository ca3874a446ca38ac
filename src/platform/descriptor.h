// Something the system holds open for this process, and sleeping until one of several has input.
#pragma once

#include "platform/result.h"
#include "platform/time.h"

#include <bitset>
#include <initializer_list>

namespace zelkor::platform {

class Descriptor {
public:
    Descriptor() = default;
    /// Takes ownership. A negative number gives an empty descriptor.
    explicit Descriptor(int number) : mNumber(number) {}
    Descriptor(Descriptor&& other) noexcept : mNumber(std::exchange(other.mNumber, -1)) {}
    Descriptor& operator=(Descriptor other) noexcept {
        std::swap(mNumber, other.mNumber);
        return *this;
    }
    ~Descriptor() { close(); }

    /// Leaves it empty. False when the system reports that written data was lost.
    bool close();

    explicit operator bool() const { return mNumber >= 0; }
    /// For the platform layer's own calls.
    int number() const { return mNumber; }

private:
    int mNumber = -1;
};

constexpr size_t kMaxWatched = 9;
using ReadySet = std::bitset<kMaxWatched>;

/// Sleeps until reading one of `watched` would not block (an end or an error counts), or until the deadline. Bit i
/// stands for the i-th descriptor; no bit is set when the deadline passed. Null and empty entries are never ready.
Result<ReadySet> waitForInput(std::initializer_list<const Descriptor*> watched, Deadline deadline);

} // namespace zelkor::platform
