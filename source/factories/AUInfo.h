#pragma once

#include <cstdint>
#include <string>

namespace orvane {

// What the probe learned of one channel configuration of one Audio Unit
// component: one line of the AU scan cache. A plain value.
struct AUInfo {
    uint32_t uniqueID = 0;  // always the subtype; the key of the factory's table
    int32_t version = 0;
    uint32_t type = 0;
    uint32_t subType = 0;
    uint32_t manufacturer = 0;
    int32_t numInputs = 0;
    int32_t numOutputs = 0;
    std::string category;          // "AU Effects", "AU Music Effects", "AU Music Devices" or empty
    std::string manufacturerName;  // the maker part of the component's name
    std::string name;              // the plug-in part of the component's name
    bool multiConfig = false;      // the component yielded several configurations

    bool operator==(const AUInfo&) const = default;
};

}  // namespace orvane
