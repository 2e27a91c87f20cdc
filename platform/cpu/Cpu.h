#pragma once

#include <cstdint>
#include <string>

// Processor facts of the machine, restricted to the CPUs this process may run on.
namespace orvane::platform {

// Physical cores: distinct (package, core) pairs of the CPUs in the affinity
// mask, read from the topology under sysRoot (normally /sys/devices/system/cpu).
// False when the topology or the mask cannot be read.
bool physicalCoreCount(uint32_t& count, const std::string& sysRoot = "/sys/devices/system/cpu");

// CPUs in the process's affinity mask; at least 1.
uint32_t activeCpuCount();

// Whether the processor reports SSE2.
bool hasSSE2();

}  // namespace orvane::platform
