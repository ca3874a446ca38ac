// The one thread on which devices are opened, switched and recovered, and on which requests to render are served.
//
// Jobs run one at a time in the order they were posted. Notices of changed devices are not jobs: they gather as bits
// in one word, which goes before any queued job. Any thread but the audio thread may post or notify.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>

namespace zelkor {

class DeviceLane {
public:
    using Job = std::function<void()>;
    using ChangeHandler = std::function<void(uint32_t changes)>;

    /// `beforeTurn` and `afterTurn` run on the lane before and after every job and every batch of changes.
    explicit DeviceLane(Job afterTurn = {}, Job beforeTurn = {})
        : mBeforeTurn(std::move(beforeTurn)), mAfterTurn(std::move(afterTurn)) {}
    ~DeviceLane() { close(); }

    /// Queues a job, which must not throw. False when it is empty or the lane is closed.
    bool postToDeviceLane(Job job);

    /// Runs a job on the lane and waits for it; what it throws is thrown here. On the lane's own thread, or once the
    /// lane is closed, the caller runs it.
    void runOnDeviceLane(const Job& job);

    /// Notes changes, as bits of the device side's choosing. The handler may put back those it cannot act on yet.
    void noteChanges(uint32_t changes);
    /// Puts back changes that the handler could not act on yet, for a later turn.
    void requeueDeviceChanges(uint32_t changes) { noteChanges(changes); }

    /// Hands the changes noted so far, and all later ones, to `handler`. Until then they are held. Called once.
    void handleChangesWith(ChangeHandler handler);

    /// Refuses further jobs, lets the queued ones run, and ends the thread.
    void close();

private:
    void wake(); ///< With the mutex held.
    void runDeviceLane();
    bool changesDue() const { return pendingDeviceChanges != 0 && mOnChanges && !mClosed; }

    const Job mBeforeTurn;
    const Job mAfterTurn;
    std::mutex mMutex;
    std::condition_variable mWork;
    std::deque<Job> mJobs;
    ChangeHandler mOnChanges;
    uint32_t pendingDeviceChanges = 0;
    bool mClosed = false;
    std::thread mThread; ///< Started by the first piece of work.
};

} // namespace zelkor
