// The processor time of one thread over a stretch of its work, read by the thread itself.
//
// A watch maps a page in which the kernel writes the thread's processor time each time it switches the thread. A
// stretch that no switch interrupted was all on the processor, and is told without a call into the system; only a
// stretch that was interrupted asks the kernel, with a call that returns at once. Where the system allows no watch,
// `ThreadCpuClock` reads the thread's processor time at both ends of every stretch, as `threadCpuSeconds` does.
//
// Opening and closing a watch map and unmap memory, which may wait for the process's other threads: that is for a
// thread without a deadline, which then hands the watch to the one that it watches. `mark` and `secondsSince` are for
// the watched thread alone.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>

namespace zelkor::platform {

/// The kernel's number of a thread, 0 none.
using ThreadId = int64_t;

/// The kernel's number of the calling thread, asked of the system only when the thread is not the one asked about
/// last. For one thread at a time.
class ThreadIdCache {
public:
    ThreadId current();

private:
    uintptr_t mHandle = 0;
    ThreadId mId = 0;
};

/// The start of a stretch.
struct CpuMark {
    uint32_t switches = 0;    ///< The page's count of its updates (even), with a watch.
    int64_t nanoseconds = -1; ///< At the thread's last switch with a watch, at the mark without one; -1 unknown.
};

class ThreadCpuClock {
public:
    virtual ~ThreadCpuClock() = default;

    /// For the calling thread.
    virtual CpuMark mark() const;
    /// The processor time since `mark`, in seconds and at most `elapsed`, for a stretch that lasted `elapsed` seconds
    /// on the steady clock and ends now, on the thread that took the mark. Empty when the system does not say.
    virtual std::optional<double> secondsSince(const CpuMark& mark, double elapsed) const;
};

class ThreadCpuWatch final : public ThreadCpuClock {
public:
    /// Empty where the system does not allow it (a `perf_event_paranoid` of 3 allows it to the privileged alone).
    static std::unique_ptr<ThreadCpuWatch> forThread(ThreadId thread);
    ~ThreadCpuWatch() override;

    ThreadId thread() const { return mThread; }

    /// For the watched thread. A stretch that a switch interrupted counts from the thread's last switch before the
    /// mark: for a thread that has just been woken, as a device's is for each callback, a few microseconds more.
    CpuMark mark() const override;
    std::optional<double> secondsSince(const CpuMark& mark, double elapsed) const override;

private:
    ThreadCpuWatch(ThreadId thread, int event, const void* page) : mThread(thread), mEvent(event), mPage(page) {}
    /// Read between two equal even values of the page's count of updates.
    std::optional<CpuMark> readPage() const;

    const ThreadId mThread;
    const int mEvent;
    const void* const mPage;
};

} // namespace zelkor::platform
