#pragma once

#include <optional>
#include <string>

#include "modules/VSTInterface.h"

namespace orvane {

// What opening a VST bundle gave: the entry point's answer (null, or possibly
// of a wrong magic: the caller checks), which entry point it was, and the
// folder bundle's "VSTWindowCompositing" Info.plist value when it has one.
// error is set when there was no bundle, no loadable code, no entry point or
// an effect without a dispatcher.
struct VSTPluginOpening {
    AEffect* effect = nullptr;
    bool hasVSTPluginMain = false;
    std::optional<bool> windowCompositing;
    std::string error;
};

// Loads the bundle's code and calls its entry point ("VSTPluginMain", else
// "main") with host, through the steps the probe takes too (base/VSTLoader.h):
// the bundle comes from the bundle cache, whose reference the module keeps once
// the entry point was found. A library without an entry point is unloaded
// again; one with an entry point stays loaded for the life of the process. An
// entry point that throws counts as one that returned null; an effect without
// a dispatcher fails to identify. Host's thread.
VSTPluginOpening openVSTPlugin(const std::string& path, audioMasterCallback host);

}  // namespace orvane
