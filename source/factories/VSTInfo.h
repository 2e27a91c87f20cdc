#pragma once

#include <cstdint>
#include <string>

namespace orvane {

// The scan record of one VST plug-in identity, as the probe fills it and the
// scan cache keeps it: one record per plug-in, one per sub-plug-in of a shell.
// Text fields hold no ';', CR or LF (the probe replaces them), so a record and
// its cache line agree.
struct VSTInfo {
    std::string dll;        // the bundle's path, as discovery listed it
    std::string fileName;   // the bundle's last path component without ".so" or ".vst"
    std::string name;       // the plug-in's name; may be empty
    std::string vendor;     // the vendor's name, "Unknown vendor" when it gave none
    std::string subFolder;  // the folders between the plug-in folder it was found under and the bundle
    int32_t uniqueID = 0;   // the VST unique ID; the module id is its decimal text
    bool isSynth = false;   // the plug-in says it is an instrument

    bool operator==(const VSTInfo&) const = default;
};

}  // namespace orvane
