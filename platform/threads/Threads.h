#pragma once

#include <pthread.h>

#include <cstdint>

// The pthread pieces whose Linux form differs from the plain calls: condition
// variables timed on the monotonic clock, and priorities as a share of a
// scheduling policy's range.
namespace orvane::platform {

// pthread_mutex_init with default attributes; returns its error number.
int initMutex(pthread_mutex_t* mutex);

// pthread_cond_init on CLOCK_MONOTONIC; returns its error number.
int initCondition(pthread_cond_t* cond);

// Waits on cond (mutex held) at most ms milliseconds, measured on the monotonic
// clock; returns 0 when woken, ETIMEDOUT on timeout, else the error number.
int condWaitRelative(pthread_cond_t* cond, pthread_mutex_t* mutex, uint32_t ms);

// Locks mutex, waiting at most ms milliseconds (0: one try); returns 0 when locked, ETIMEDOUT
// when it stayed busy, else the error number. The wait is measured on the real-time clock,
// the only one pthread_mutex_timedlock takes.
int mutexLockRelative(pthread_mutex_t* mutex, uint32_t ms);

// min + ((max - min) * percent) / 100 in unsigned 32-bit arithmetic.
int priorityInRange(int minPriority, int maxPriority, uint32_t percent);

// Makes the next initMutex (or initCondition) on the calling thread fail with
// error; 0 switches it off. For tests of the failure paths.
enum class InitKind { Mutex, Condition };
void failNextInitForTesting(InitKind kind, int error);

}  // namespace orvane::platform
