/*
 * Maps a time-constraint policy to SCHED_RR for the calling thread and remembers its values per
 * thread, as the scheduler has no place for them.
 */
#include "platform/machport/ThreadPolicy.h"

#include <pthread.h>
#include <sched.h>

#include "platform/threads/Threads.h"

namespace orvane::machport {

namespace {
thread_local TimeConstraintPolicy t_policy{};
}

Return threadPolicySet(const TimeConstraintPolicy& policy)
{
    if (policy.constraint == 0 || policy.computation > policy.constraint)
        return kInvalidArgument;
    int low = sched_get_priority_min(SCHED_RR);
    int high = sched_get_priority_max(SCHED_RR);
    sched_param param{};
    param.sched_priority = platform::priorityInRange(low, high, kTimeConstraintPriorityPercent);
    if (pthread_setschedparam(pthread_self(), SCHED_RR, &param) != 0)
        return kFailure;
    // Stored after the scheduler accepted, so a refused request leaves the earlier values in
    // place.
    t_policy = policy;
    return kSuccess;
}

Return threadPolicyGet(TimeConstraintPolicy& policy)
{
    int current = SCHED_OTHER;
    sched_param param{};
    // A thread that has since left SCHED_RR reports zeros, not its stale values.
    if (pthread_getschedparam(pthread_self(), &current, &param) == 0 && current == SCHED_RR)
        policy = t_policy;
    else
        policy = TimeConstraintPolicy{};
    return kSuccess;
}

}  // namespace orvane::machport
