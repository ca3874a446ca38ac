// Lets packets through, from any number of threads at once, until it is closed for good.
#pragma once

#include <atomic>
#include <mutex>
#include <shared_mutex>

namespace zelkor {

class CommandGate {
public:
    /// Runs `work` unless the gate is closed.
    template <class Work>
    void admit(Work&& work) {
        if (mClosed) // without the lock, so that a flood cannot keep `close` waiting
            return;
        const std::shared_lock lock(mMutex);
        if (!mClosed)
            work();
    }

    /// Returns when all that was admitted has finished.
    void close() {
        mClosed = true;
        const std::lock_guard lock(mMutex);
    }

private:
    std::atomic<bool> mClosed = false;
    std::shared_mutex mMutex;
};

} // namespace zelkor
