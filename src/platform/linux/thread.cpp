#include "platform/thread.h"

#include <pthread.h>
#include <sched.h>

namespace zelkor::platform {

void nameThread(std::string_view name) {
    char cut[16] = {};
    name.copy(cut, sizeof cut - 1);
    pthread_setname_np(pthread_self(), cut);
}

int promoteThread(ThreadUrgency urgency) {
    // JACK gives its clients' threads a priority relative to its own; overriding it would invert their order.
    const int policy = sched_getscheduler(0) & ~SCHED_RESET_ON_FORK;
    if (policy == SCHED_FIFO || policy == SCHED_RR)
        return 0;

    const sched_param parameters{.sched_priority = urgency == ThreadUrgency::audio ? 70 : 35};
    return pthread_setschedparam(pthread_self(), SCHED_FIFO, &parameters);
}

} // namespace zelkor::platform
