#pragma once

// The calling thread's scheduling, as the pthread policy and priority: Linux's
// counterpart of a thread's time-constraint policy.
namespace orvane::platform {

struct ThreadScheduling {
    int policy = 0;    // SCHED_OTHER, SCHED_FIFO, SCHED_RR, ...
    int priority = 0;  // within the policy's range
};

// Reads the calling thread's policy and priority; returns the error number (0: read).
int readCurrentThreadScheduling(ThreadScheduling& scheduling);

// Applies a policy and priority to the calling thread; returns the error number.
int applyCurrentThreadScheduling(const ThreadScheduling& scheduling);

}  // namespace orvane::platform
