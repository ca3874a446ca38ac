/*
 * Measures how much processor time a thread used between a mark and a later moment.
 * `ThreadCpuClock` asks the system's thread clock each time, while `ThreadCpuWatch` reads a page
 * that the kernel keeps up to date and makes a system call only if that page has changed since the
 * mark. Both cap the result at the elapsed time given, and return nothing when they cannot tell.
 */
#include "platform/thread_cpu_watch.h"

#include "platform/thread.h"

#include <linux/perf_event.h>
#include <pthread.h>
#include <sys/mman.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>

namespace zelkor::platform {
namespace {

/// The kernel's task clock for one thread, which counts nanoseconds on the processor. -1 when the system refuses.
int openTaskClock(ThreadId thread) {
    perf_event_attr attributes{};
    attributes.size = sizeof attributes;
    attributes.type = PERF_TYPE_SOFTWARE;
    attributes.config = PERF_COUNT_SW_TASK_CLOCK;
    return static_cast<int>(
        syscall(SYS_perf_event_open, &attributes, static_cast<pid_t>(thread), -1, -1, PERF_FLAG_FD_CLOEXEC));
}

size_t pageSize() { return static_cast<size_t>(sysconf(_SC_PAGESIZE)); }

template <class Value>
Value loadAcquire(const Value& value) {
    return __atomic_load_n(&value, __ATOMIC_ACQUIRE);
}

} // namespace

// Comparing thread handles is cheaper than the system call for the id, which is made only when the
// handle differs from the last one.
ThreadId ThreadIdCache::current() {
    if (const auto handle = static_cast<uintptr_t>(pthread_self()); handle != mHandle) {
        mHandle = handle;
        mId = static_cast<ThreadId>(gettid());
    }
    return mId;
}

CpuMark ThreadCpuClock::mark() const {
    const std::optional<double> seconds = threadCpuSeconds();
    return {.nanoseconds = seconds ? static_cast<int64_t>(*seconds * 1e9) : -1};
}

// Must run on the thread that took the mark, because the clock is the caller's own. A failed mark
// holds -1, and a clock behind the mark also gives no answer.
std::optional<double> ThreadCpuClock::secondsSince(const CpuMark& mark, double elapsed) const {
    const std::optional<double> seconds = threadCpuSeconds();
    if (mark.nanoseconds < 0 || !seconds || *seconds * 1e9 < static_cast<double>(mark.nanoseconds))
        return std::nullopt;
    return std::min(elapsed, *seconds - static_cast<double>(mark.nanoseconds) * 1e-9);
}

std::unique_ptr<ThreadCpuWatch> ThreadCpuWatch::forThread(ThreadId thread) {
    // To the kernel, 0 would mean the calling thread and -1 every thread, so only positive ids are
    // passed on.
    const int event = thread > 0 ? openTaskClock(thread) : -1;
    if (event < 0)
        return nullptr;
    void* page = mmap(nullptr, pageSize(), PROT_READ, MAP_SHARED, event, 0);
    if (page == MAP_FAILED) {
        close(event);
        return nullptr;
    }
    // From here the watch owns both the descriptor and the page, so the failure return below
    // releases them through the destructor.
    std::unique_ptr<ThreadCpuWatch> watch(new ThreadCpuWatch(thread, event, page));
    // A page that does not hold the whole count would need the processor's own counter beside it.
    if (loadAcquire(static_cast<const perf_event_mmap_page*>(page)->index) != 0 || !watch->readPage())
        return nullptr;
    return watch;
}

ThreadCpuWatch::~ThreadCpuWatch() {
    munmap(const_cast<void*>(mPage), pageSize());
    close(mEvent);
}

std::optional<CpuMark> ThreadCpuWatch::readPage() const {
    const auto& page = *static_cast<const perf_event_mmap_page*>(mPage);
    // The kernel writes the page while the thread is off the processor, so the thread itself never sees it half
    // written; the check is for any other reader.
    constexpr int kAttempts = 4;
    for (int attempt = 0; attempt < kAttempts; ++attempt) {
        // The counter is odd during a write and changes with each one. Reading 6 before and after
        // accepts the count; 6 then 8, or 7 at the start, means another attempt.
        const uint32_t before = loadAcquire(page.lock);
        const auto count = static_cast<int64_t>(loadAcquire(page.offset));
        if (before % 2 == 0 && loadAcquire(page.lock) == before)
            return CpuMark{before, count};
    }
    return std::nullopt;
}

CpuMark ThreadCpuWatch::mark() const { return readPage().value_or(CpuMark{}); }

std::optional<double> ThreadCpuWatch::secondsSince(const CpuMark& mark, double elapsed) const {
    if (mark.nanoseconds < 0)
        return std::nullopt;
    // An unchanged counter means that the thread has not left the processor since the mark, so it
    // ran for all of the elapsed time.
    if (const std::optional<CpuMark> now = readPage(); now && now->switches == mark.switches)
        return elapsed;
    uint64_t count = 0;
    if (read(mEvent, &count, sizeof count) != sizeof count || static_cast<int64_t>(count) < mark.nanoseconds)
        return std::nullopt;
    // The mark's count dates from the page's last write, so the difference can include time from
    // before the mark, which the cap limits. From 5,000,000 to 8,000,000 with 0.004 elapsed gives
    // 0.003.
    return std::min(elapsed, static_cast<double>(static_cast<int64_t>(count) - mark.nanoseconds) * 1e-9);
}

} // namespace zelkor::platform
