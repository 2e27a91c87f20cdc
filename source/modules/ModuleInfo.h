#pragma once

#include <string>
#include <utility>

namespace orvane {

// A module kind in the registry: its registry id and display name. Entries are
// ordered and compared by id alone, as byte strings, so two entries with one id
// and different names are the same key.
struct ModuleInfo {
    std::string id;
    std::string name;

    ModuleInfo() = default;
    ModuleInfo(std::string moduleId, std::string displayName)
        : id(std::move(moduleId)), name(std::move(displayName))
    {
    }

    // std::string compares its characters as unsigned bytes.
    bool operator<(const ModuleInfo& other) const { return id < other.id; }
    bool operator==(const ModuleInfo& other) const { return id == other.id; }
};

}  // namespace orvane
