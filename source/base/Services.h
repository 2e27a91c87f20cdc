#pragma once

#include <cstdint>

#include "base/PlatformTools.h"

namespace orvane {

// Processor facts, read once by the initialisation.
class Services {
public:
    static uint32_t physicalCores;   // at least 1 after init
    static bool x86_SSE2_Support;    // false until init finds SSE2

    static void init();
    static void queryNumberOfPhysicalCPUs();
};

}  // namespace orvane
