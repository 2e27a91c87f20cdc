/*
 * Fills the shared processor facts: init starts from one core, lets the query replace that with a
 * usable count, then records SSE2 support.
 */
#include "base/Services.h"

#include "base/ConsoleLoggerMacro.h"
#include "platform/cpu/Cpu.h"

namespace orvane {

uint32_t Services::physicalCores = 1;
bool Services::x86_SSE2_Support = false;

void Services::init()
{
    // The query keeps the current value when the platform call fails, so this 1 is the fallback.
    physicalCores = 1;
    queryNumberOfPhysicalCPUs();
    x86_SSE2_Support = platform::hasSSE2();
}

void Services::queryNumberOfPhysicalCPUs()
{
    uint32_t count = 0;
    if (platform::physicalCoreCount(count))
        physicalCores = count;
    ORV_LOG_I("Number of physical cores: " << physicalCores);
    if (physicalCores == 0) {
        ORV_LOG_E("Services::queryNumberOfPhysicalCPUs gave out zero cpus??");
        physicalCores = 1;
    }
}

}  // namespace orvane
