/*
 * Reads and sets the calling thread's pthread policy and priority as one pair, so a pair read
 * earlier can be handed back to restore it.
 */
#include "platform/threads/Scheduling.h"

#include <pthread.h>
#include <sched.h>

namespace orvane::platform {

int readCurrentThreadScheduling(ThreadScheduling& scheduling)
{
    int policy = 0;
    sched_param param{};
    const int err = pthread_getschedparam(pthread_self(), &policy, &param);
    // On failure the caller's struct keeps its old values.
    if (err == 0) {
        scheduling.policy = policy;
        scheduling.priority = param.sched_priority;
    }
    return err;
}

int applyCurrentThreadScheduling(const ThreadScheduling& scheduling)
{
    sched_param param{};
    param.sched_priority = scheduling.priority;
    return pthread_setschedparam(pthread_self(), scheduling.policy, &param);
}

}  // namespace orvane::platform
