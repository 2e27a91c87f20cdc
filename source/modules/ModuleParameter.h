#pragma once

#include <cstdint>
#include <string>

namespace orvane {

// One parameter of a module as the host sees it.
struct ModuleParameter {
    std::string name;
    float min = 0.0f;
    float max = 1.0f;
    uint32_t reserved = 0;  // kept at 0; nothing reads it
    uint32_t id = 0;        // the module's own running id: its key and the id the host uses
    uint32_t nativeId = 0;  // the plug-in's parameter index (VST) or parameter id (AU)
    uint32_t scope = 0;     // AU parameter scope; 0 for VST
    uint32_t element = 0;   // AU parameter element; 0 for VST
};

}  // namespace orvane
