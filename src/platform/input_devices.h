// A cheap first look for game controllers.
#pragma once

#include <array>
#include <ctime>
#include <optional>
#include <string>

namespace zelkor::platform {

/// Asked again and again. A look reads the directories where input devices appear; after one that found none there at
/// all, the next is skipped while those directories have not changed.
class InputDeviceWatch {
public:
    /// Looks under `root`, which only a test changes.
    explicit InputDeviceWatch(std::string root = {}) : mRoot(std::move(root)) {}

    /// Whether the user may read any input device at all. A desktop grants that for controllers, and not for keyboards.
    bool mayHaveGameControllers();

private:
    const std::string mRoot;
    std::optional<std::array<timespec, 2>> mEmptyAsOf;
};

} // namespace zelkor::platform
