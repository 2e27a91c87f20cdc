/*
 * Answers processor questions from the affinity mask, the kernel's topology files and the
 * processor's feature flags.
 */
#include "platform/cpu/Cpu.h"

#include <sched.h>

#include <fstream>
#include <set>
#include <utility>

namespace orvane::platform {

namespace {

// A missing file and text that is no number both give false.
bool readTopologyValue(const std::string& path, long& value)
{
    std::ifstream in(path);
    return static_cast<bool>(in >> value);
}

}  // namespace

// Leaves count untouched on failure; one unreadable CPU fails the whole call.
bool physicalCoreCount(uint32_t& count, const std::string& sysRoot)
{
    cpu_set_t mask;
    CPU_ZERO(&mask);
    if (sched_getaffinity(0, sizeof(mask), &mask) != 0)
        return false;
    std::set<std::pair<long, long>> cores;
    for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu) {
        if (!CPU_ISSET(cpu, &mask))
            continue;
        const std::string dir = sysRoot + "/cpu" + std::to_string(cpu) + "/topology/";
        long package = 0;
        long core = 0;
        if (!readTopologyValue(dir + "physical_package_id", package) || !readTopologyValue(dir + "core_id", core))
            return false;
        // Hardware threads of one core share a pair: CPUs 0 and 4, both package 0 and core 0,
        // count once.
        cores.insert({package, core});
    }
    count = static_cast<uint32_t>(cores.size());
    return true;
}

uint32_t activeCpuCount()
{
    cpu_set_t mask;
    CPU_ZERO(&mask);
    // An unreadable mask counts as one CPU, so callers can divide by the result.
    if (sched_getaffinity(0, sizeof(mask), &mask) != 0)
        return 1;
    const int n = CPU_COUNT(&mask);
    return n > 0 ? static_cast<uint32_t>(n) : 1;
}

bool hasSSE2()
{
    __builtin_cpu_init();
    return __builtin_cpu_supports("sse2");
}

}  // namespace orvane::platform
