// A value, or the error that stood in its way: what the encoder's pushes and the decoder's reads answer.
#pragma once

#include <optional>
#include <variant>

namespace zelkor {

template <class T, class Error>
class Outcome {
public:
    Outcome(const T& value) : mContent(value) {}
    Outcome(Error error) : mContent(error) {}

    explicit operator bool() const { return mContent.index() == 0; }
    const T& operator*() const { return std::get<T>(mContent); }
    const T* operator->() const { return &**this; }
    Error error() const { return std::get<Error>(mContent); }

private:
    std::variant<T, Error> mContent;
};

/// Nothing, or the error.
template <class Error>
class Outcome<void, Error> {
public:
    Outcome() = default;
    Outcome(Error error) : mError(error) {}

    explicit operator bool() const { return !mError; }
    Error error() const { return *mError; }

private:
    std::optional<Error> mError;
};

} // namespace zelkor
