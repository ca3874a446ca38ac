/*
 * Runs queued work on an own thread or inside `runPending`, both by way of `drainRequests`.
 * Retries wait in a list of their own, so work that asks for one does not run again within the
 * same drain.
 */
#include "host/commands/file_worker.h"

#include "platform/thread.h"

#include <algorithm>

namespace zelkor {

constexpr std::chrono::milliseconds kRetryDelay{5};

FileWorker::FileWorker(bool ownThread) {
    if (ownThread)
        mThread = std::thread(&FileWorker::workerLoop, this);
}

void FileWorker::enqueue(Work work) {
    const std::lock_guard lock(mMutex);
    mQueue.push_back(std::move(work));
    mChanged.notify_one();
}

void FileWorker::retryLater(Work work) {
    const std::lock_guard lock(mMutex);
    mRetries.push_back(std::move(work));
    mChanged.notify_one();
}

void FileWorker::runPending() {
    std::unique_lock lock(mMutex);
    drainRequests(lock);
}

void FileWorker::stop() {
    std::unique_lock lock(mMutex);
    mStopping = true;
    // The thread needs the mutex to finish its piece of work, so joining with it held would
    // deadlock.
    lock.unlock();
    mChanged.notify_one();
    if (mThread.joinable())
        mThread.join();
}

void FileWorker::workerLoop() {
    platform::setThreadName("cw-files");
    const auto urgent = [this] { return mStopping || !mQueue.empty(); };
    for (std::unique_lock lock(mMutex); !mStopping; drainRequests(lock)) {
        mChanged.wait(lock, [&] { return urgent() || !mRetries.empty(); });
        // Holds retries back for the delay; new work or a stop cuts it short.
        mChanged.wait_for(lock, kRetryDelay, urgent);
    }
}

void FileWorker::drainRequests(std::unique_lock<std::mutex>& lock) {
    std::ranges::move(mRetries, std::front_inserter(mQueue));
    mRetries.clear();
    while (!mStopping && !mQueue.empty()) {
        const Work work = std::move(mQueue.front());
        mQueue.pop_front();
        // Work may itself call `enqueue` or `retryLater`, which take this mutex.
        lock.unlock();
        work();
        lock.lock();
    }
}

} // namespace zelkor
