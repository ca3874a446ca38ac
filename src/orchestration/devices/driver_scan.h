// Finds the registered ASIO drivers whose library can never load in this process, so that they are not offered.
#pragma once

#include <functional>
#include <set>
#include <string>
#include <vector>

namespace zelkor {

/// The system's record of driver libraries. Linux has none.
class DriverRegistry {
public:
    struct Entry {
        std::string key;
        std::string description; ///< The driver's name; empty: it goes by its key.
        std::string classId;     ///< Empty when it is missing.
    };

    enum class Load { loads, wrongArchitecture, fails };

    virtual std::vector<Entry> entries() const = 0;
    /// Empty when the class, or its library, is not registered.
    virtual std::string libraryPath(const std::string& classId) const = 0;
    /// Loads and frees the library without running any of it.
    virtual Load tryLoading(const std::string& path) const = 0;

protected:
    ~DriverRegistry() = default;
};

/// The names to hide. Each is explained through `writeLine` once in the life of the process. Any thread may call.
std::set<std::string> scanAsioDrivers(const DriverRegistry& registry,
                                      const std::function<void(const std::string&)>& writeLine);

} // namespace zelkor
