/*
 * Reads the monotonic clock as one 64-bit count, in nanoseconds or whole microseconds.
 */
#include "platform/clock/Clock.h"

#include <ctime>

namespace orvane::platform {

uint64_t monotonicNanoseconds()
{
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    // 2 s and 5 ns give 2000000005.
    return static_cast<uint64_t>(ts.tv_sec) * 1000000000ull + static_cast<uint64_t>(ts.tv_nsec);
}

uint64_t monotonicMicroseconds()
{
    return monotonicNanoseconds() / 1000ull;
}

}  // namespace orvane::platform
