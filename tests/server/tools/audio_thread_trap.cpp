// Preloaded into the server, this reports whatever could make its audio thread wait: the process heap (and with it any
// exception), locks that wait, and all system calls but a few that return at once. It is for Linux on x86-64.
//
// The audio thread is the one that asks for the audio priority. Each offence is then carried out as usual, after one
// line on stderr: "TRAP: what: " and the offsets, within the executable, of the calls that led to it. What a driver's
// library does between two callbacks has no such calls, and is not the server's doing.
#include <dlfcn.h>
#include <execinfo.h>
#include <link.h>
#include <linux/filter.h>
#include <linux/futex.h>
#include <linux/seccomp.h>
#include <pthread.h>
#include <signal.h>
#include <sys/auxv.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <ucontext.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <iterator>
#include <string_view>

// The one place from which the filter lets every system call through. The arguments are the kernel's six, and then the
// call's number.
extern "C" long freeSystemCall(long, long, long, long, long, long, long number);
extern "C" const char afterFreeSystemCall[];
asm(R"(
    .pushsection .text
freeSystemCall:
    mov 8(%rsp), %rax
    mov %rcx, %r10
    syscall
afterFreeSystemCall:
    ret
    .popsection
)");

namespace {

constexpr int kAudioPriority = 70;

[[gnu::tls_model("initial-exec")]] thread_local bool tIsWatched = false;
void* gExecutable = nullptr;
/// Where the executable's addresses start. Its mapping may begin later, at its first segment that the loader keeps.
uintptr_t gLoadBias = 0;

void say(const char* line, int size) {
    freeSystemCall(STDERR_FILENO, reinterpret_cast<long>(line), size, 0, 0, 0, SYS_write);
}

void report(const char* what) {
    if (!tIsWatched)
        return;
    tIsWatched = false;
    void* calls[24];
    char line[600];
    const int start = std::snprintf(line, sizeof line, "\nTRAP: %s:", what);
    int size = start;
    for (int i = 0, count = backtrace(calls, std::size(calls)); i < count; ++i) {
        if (dl_find_object object; _dl_find_object(calls[i], &object) == 0 && object.dlfo_map_start == gExecutable)
            size += std::sprintf(line + size, " %lx",
                                 static_cast<unsigned long>(reinterpret_cast<uintptr_t>(calls[i]) - gLoadBias - 1));
    }
    line[size] = '\n';
    if (size > start)
        say(line, size + 1);
    tIsWatched = true;
}

/// A read of the kernel's count of a performance event, which it has at hand.
bool isPerformanceCounter(long descriptor) {
    char path[40];
    std::snprintf(path, sizeof path, "/proc/self/fd/%ld", descriptor);
    char target[64] = {};
    const long size = freeSystemCall(reinterpret_cast<long>(path), reinterpret_cast<long>(target), sizeof target - 1, 0,
                                     0, 0, SYS_readlink);
    constexpr std::string_view kPerformanceEvent = "anon_inode:[perf_event]";
    return size > 0 && std::string_view(target, static_cast<size_t>(size)) == kPerformanceEvent;
}

bool returnsAtOnce(long number, long first, long second, long third) {
    switch (number) {
    case SYS_clock_gettime:
    case SYS_gettid:
    case SYS_sched_getscheduler:
    case SYS_sched_getparam: return true;
    case SYS_futex: return (second & FUTEX_CMD_MASK) == FUTEX_WAKE;
    case SYS_write: return third == sizeof(uint64_t); // an eventfd is signalled
    case SYS_read: return third == sizeof(uint64_t) && isPerformanceCounter(first);
    default: return false;
    }
}

void onSystemCall(int, siginfo_t* info, void* context) {
    greg_t* const r = static_cast<ucontext_t*>(context)->uc_mcontext.gregs;
    if (!returnsAtOnce(info->si_syscall, r[REG_RDI], r[REG_RSI], r[REG_RDX])) {
        char what[32];
        std::snprintf(what, sizeof what, "system call %d", info->si_syscall);
        report(what);
    }
    r[REG_RAX] = freeSystemCall(r[REG_RDI], r[REG_RSI], r[REG_RDX], r[REG_R10], r[REG_R8], r[REG_R9], info->si_syscall);
}

/// From now on the calling thread's system calls go to `onSystemCall`.
bool filterSystemCalls() {
    struct sigaction action = {};
    action.sa_sigaction = onSystemCall;
    action.sa_flags = SA_SIGINFO | SA_NODEFER;
    sigaction(SIGSYS, &action, nullptr);

    const auto freePlace = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(afterFreeSystemCall));
    sock_filter steps[] = {
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, instruction_pointer)),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, freePlace, 4, 0),
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, SYS_rt_sigreturn, 2, 0),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, SYS_madvise, 1, 0), // an ending thread discards the stack below it
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_TRAP),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
    };
    const sock_fprog program = {std::size(steps), steps};
    return prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) == 0 && prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &program) == 0;
}

void watchThisThread() {
    dl_find_object object;
    _dl_find_object(reinterpret_cast<void*>(getauxval(AT_ENTRY)), &object);
    gExecutable = object.dlfo_map_start;
    gLoadBias = object.dlfo_link_map->l_addr;
    void* call;
    backtrace(&call, 1); // The first one loads a library.
    if (!filterSystemCalls())
        std::abort();
    tIsWatched = true;

    // One offence of each kind shows that the trap works.
    void* volatile block = std::malloc(1);
    pthread_mutex_t mutex = PTHREAD_MUTEX_INITIALIZER;
    pthread_mutex_lock(&mutex);
    sched_yield();
    tIsWatched = false;
    std::free(block);
    constexpr char kArmed[] = "\nthe trap is set\n";
    say(kArmed, sizeof kArmed - 1);
    tIsWatched = true;
}

template <class Function>
Function* original(Function*, const char* name) {
    return reinterpret_cast<Function*>(dlsym(RTLD_NEXT, name));
}

} // namespace

extern "C" {

void* __libc_malloc(size_t);
void* __libc_calloc(size_t, size_t);
void* __libc_realloc(void*, size_t);
void* __libc_memalign(size_t, size_t);
void __libc_free(void*);

void* malloc(size_t size) { return report("heap"), __libc_malloc(size); }
void* calloc(size_t count, size_t size) { return report("heap"), __libc_calloc(count, size); }
void* realloc(void* block, size_t size) { return report("heap"), __libc_realloc(block, size); }
void* aligned_alloc(size_t alignment, size_t size) { return report("heap"), __libc_memalign(alignment, size); }

void free(void* block) {
    if (block)
        report("heap");
    __libc_free(block);
}

int pthread_mutex_lock(pthread_mutex_t* mutex) {
    static const auto lock = original(pthread_mutex_lock, __func__);
    return report("lock"), lock(mutex);
}

int pthread_rwlock_rdlock(pthread_rwlock_t* shared) {
    static const auto lock = original(pthread_rwlock_rdlock, __func__);
    return report("lock"), lock(shared);
}

int pthread_rwlock_wrlock(pthread_rwlock_t* shared) {
    static const auto lock = original(pthread_rwlock_wrlock, __func__);
    return report("lock"), lock(shared);
}

/// The priority is not granted: every system call now costs a signal, and a slow real-time thread starves other tests.
int pthread_setschedparam(pthread_t, int, const sched_param* parameters) {
    if (parameters->sched_priority == kAudioPriority && !tIsWatched)
        watchThisThread();
    return 0;
}
}
