#pragma once

#include <cstdint>

#include "platform/machport/MachPort.h"

// The time-constraint (real-time) thread policy. On Linux it becomes SCHED_RR
// at a high priority of that policy's range where the system allows it; the
// four values are kept per thread, so that a thread reports what it was given.
namespace orvane::machport {

struct TimeConstraintPolicy {
    uint32_t period;
    uint32_t computation;
    uint32_t constraint;
    uint32_t preemptible;
};
static_assert(sizeof(TimeConstraintPolicy) == 16);

// Share of SCHED_RR's priority range that a time-constrained thread gets.
constexpr uint32_t kTimeConstraintPriorityPercent = 80;

// Gives the calling thread the policy; kInvalidArgument for a constraint of 0
// or below the computation, kFailure when the system refuses real time (the
// thread keeps its scheduling).
Return threadPolicySet(const TimeConstraintPolicy& policy);

// The calling thread's time-constraint policy: what threadPolicySet gave it
// while it still runs real-time, else all zero.
Return threadPolicyGet(TimeConstraintPolicy& policy);

}  // namespace orvane::machport
