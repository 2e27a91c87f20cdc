#pragma once

#include <cstdint>

// The system's monotonic clock (CLOCK_MONOTONIC): time since boot.
namespace orvane::platform {

uint64_t monotonicNanoseconds();
uint64_t monotonicMicroseconds();

// Host-time ticks are nanoseconds.
constexpr double kHostTicksPerSecond = 1e9;

}  // namespace orvane::platform
