#pragma once

#include <string>
#include <vector>

#include "modules/ModuleInfo.h"

namespace orvane {

class Context;
class Module;

// A factory of one module family (Audio Units, VST plug-ins, audio devices),
// owned by the module registry. A module it returns belongs to the caller, has
// its context set and is not yet initialised.
class BaseFactory {
public:
    virtual ~BaseFactory() {}

    // Every module kind the factory can create.
    virtual std::vector<ModuleInfo> listModules() = 0;
    // A new module of the given registry id, or null.
    virtual Module* newInstance(const Context* context, const std::string& id) = 0;
    // A new module by display name; only the audio-device factory creates by name.
    virtual Module* newInstanceByName(const Context*, const std::string&) { return nullptr; }
    // Empties the factory's lists.
    virtual void clear() = 0;
};

}  // namespace orvane
