#pragma once

#include <string>
#include <vector>

#include "OrvaneEngine.h"

namespace orvane::test {

// One host callback event of a plug-in scan.
struct ScanEvent {
    int code;
    int api;
    int index;
    int total;
    std::string text;
    bool operator==(const ScanEvent&) const = default;
};

// The scan events recordScanEvent kept, in order.
inline std::vector<ScanEvent>& scanEvents()
{
    static std::vector<ScanEvent> events;
    return events;
}

// A host callback that keeps the scan's begin, progress and end events.
inline int recordScanEvent(int code, void* a, void*, int i1, int i2, int i3, float, void*)
{
    if (code == kOV_Host_PluginScan_Begin || code == kOV_Host_PluginScan_Progress || code == kOV_Host_PluginScan_End)
        scanEvents().push_back({code, i1, i2, i3, code == kOV_Host_PluginScan_Progress && a ? static_cast<char*>(a) : ""});
    return 0;
}

}  // namespace orvane::test
