// Notices that a driver's devices have changed, where the system sends no word of it.
#pragma once

#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

namespace zelkor::smoothie {

class ChangePoller {
public:
    /// Takes the fingerprint now, and then twice a second on a thread of its own, which calls `onChange` whenever it
    /// differs from the last. Destruction waits for that thread.
    ChangePoller(std::function<std::string()> fingerprint, std::function<void()> onChange);

private:
    std::mutex mMutex;
    std::condition_variable_any mStopped;
    std::jthread mThread;
};

} // namespace zelkor::smoothie
