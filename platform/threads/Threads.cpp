/*
 * Sets up mutexes and condition variables, and turns relative millisecond waits into the absolute
 * deadlines pthread expects. A condition passed to condWaitRelative must come from initCondition,
 * because deadline and condition have to use the same clock. Per-thread error slots let a test
 * make the next init return early, before the object is initialised.
 */
#include "platform/threads/Threads.h"

#include <cerrno>
#include <ctime>

namespace orvane::platform {

namespace {

thread_local int t_mutexInitError = 0;
thread_local int t_conditionInitError = 0;

timespec deadlineAfter(clockid_t clock, uint32_t ms)
{
    timespec deadline{};
    clock_gettime(clock, &deadline);
    deadline.tv_sec += static_cast<time_t>(ms / 1000);
    deadline.tv_nsec += static_cast<long>(ms % 1000) * 1000000L;
    // pthread rejects a tv_nsec of a full second or more, so the excess carries: 700000000 plus
    // 1500 ms gives two more seconds and 200000000.
    if (deadline.tv_nsec >= 1000000000L) {
        deadline.tv_sec += 1;
        deadline.tv_nsec -= 1000000000L;
    }
    return deadline;
}

int takeInjectedError(int& slot)
{
    // Clearing the slot limits the failure to one init.
    const int error = slot;
    slot = 0;
    return error;
}

}  // namespace

void failNextInitForTesting(InitKind kind, int error)
{
    (kind == InitKind::Mutex ? t_mutexInitError : t_conditionInitError) = error;
}

int initMutex(pthread_mutex_t* mutex)
{
    if (const int injected = takeInjectedError(t_mutexInitError))
        return injected;
    return pthread_mutex_init(mutex, nullptr);
}

int initCondition(pthread_cond_t* cond)
{
    if (const int injected = takeInjectedError(t_conditionInitError))
        return injected;
    pthread_condattr_t attr;
    int err = pthread_condattr_init(&attr);
    if (err != 0)
        return err;
    err = pthread_condattr_setclock(&attr, CLOCK_MONOTONIC);
    if (err == 0)
        err = pthread_cond_init(cond, &attr);
    pthread_condattr_destroy(&attr);
    return err;
}

int condWaitRelative(pthread_cond_t* cond, pthread_mutex_t* mutex, uint32_t ms)
{
    const timespec deadline = deadlineAfter(CLOCK_MONOTONIC, ms);
    return pthread_cond_timedwait(cond, mutex, &deadline);
}

int mutexLockRelative(pthread_mutex_t* mutex, uint32_t ms)
{
    if (ms == 0) {
        const int err = pthread_mutex_trylock(mutex);
        // Both paths thus report a busy mutex as ETIMEDOUT.
        return err == EBUSY ? ETIMEDOUT : err;
    }
    const timespec deadline = deadlineAfter(CLOCK_REALTIME, ms);
    return pthread_mutex_timedlock(mutex, &deadline);
}

int priorityInRange(int minPriority, int maxPriority, uint32_t percent)
{
    // For 1 to 99 at 50 percent: span 98, 4900 / 100 = 49, result 50.
    const uint32_t span = static_cast<uint32_t>(maxPriority) - static_cast<uint32_t>(minPriority);
    return static_cast<int>(static_cast<uint32_t>(minPriority) + (span * percent) / 100u);
}

}  // namespace orvane::platform
