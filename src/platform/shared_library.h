// A library that is loaded while the program runs. It is never unloaded: what it has started may outlive its users.
#pragma once

namespace zelkor::platform {

class SharedLibrary {
public:
    /// Throws `std::runtime_error` when it is not there. While it loads, no other thread can start.
    explicit SharedLibrary(const char* name);

    static bool isLoaded(const char* name);
    /// How many libraries the process has loaded so far: while it stays the same, so does every `isLoaded`. 0 when the
    /// loader does not count.
    static unsigned long long loadsSoFar();

    /// Throws `std::runtime_error` when the library lacks it.
    template <class Function>
    Function* function(const char* name) const {
        return reinterpret_cast<Function*>(find(name));
    }

private:
    void* find(const char* name) const;

    void* mHandle;
};

} // namespace zelkor::platform
