// What a call to the system gives back: a value, or the system's reason for having none.
#pragma once

#include <optional>
#include <system_error>
#include <utility>

namespace zelkor::platform {

template <class T>
class [[nodiscard]] Result {
public:
    Result(T value) : mValue(std::move(value)) {}
    Result(std::error_code error) : mError(error) {}

    explicit operator bool() const { return mValue.has_value(); }
    T& operator*() { return *mValue; }
    const T& operator*() const { return *mValue; }
    T* operator->() { return &*mValue; }
    const T* operator->() const { return &*mValue; }

    /// Compares with `std::errc`; `message()` is the system's text.
    std::error_code error() const { return mError; }

private:
    std::optional<T> mValue;
    std::error_code mError;
};

} // namespace zelkor::platform
