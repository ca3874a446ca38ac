// Runs file work one piece at a time, in the order it came, away from the threads that carry packets. Any thread may
// hand work in. What is still queued when the worker ends is dropped.
#pragma once

#include <condition_variable>
#include <deque>
#include <functional>
#include <thread>

namespace zelkor {

class FileWorker {
public:
    using Work = std::function<void()>;

    /// Without a thread of its own, work is done only inside `runPending`.
    explicit FileWorker(bool ownThread);
    ~FileWorker() { stop(); }

    void enqueue(Work work);

    /// Queues the work after a few milliseconds, or for the next `runPending`: when the engine has had a block.
    void retryLater(Work work);

    /// For a worker without a thread; one caller at a time.
    void runPending();

    /// Waits for the piece of work that has begun, and starts no other.
    void stop();

private:
    void workerLoop();
    void drainRequests(std::unique_lock<std::mutex>& lock);

    std::mutex mMutex;
    std::condition_variable mChanged;
    std::deque<Work> mQueue;
    std::vector<Work> mRetries;
    bool mStopping = false;
    std::thread mThread;
};

} // namespace zelkor
