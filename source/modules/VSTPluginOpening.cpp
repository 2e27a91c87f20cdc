// Opening a VST bundle: its code, its entry point and its Info.plist.

#include "modules/VSTPluginOpening.h"

#include "base/ConsoleLoggerMacro.h"
#include "base/VSTLoader.h"
#include "platform/bundle/Bundle.h"
#include "platform/plist/PropertyList.h"

namespace orvane {

namespace {

// Info.plist files are small; anything larger is not read.
constexpr size_t kMaxInfoPlistBytes = 1 << 20;

// Gives nullopt when the bundle has no Info.plist path and when the plist can't be read. The
// reader's error text is dropped, so neither case stops the plug-in from opening.
std::optional<bool> readWindowCompositing(const platform::Bundle& bundle)
{
    const std::string plistPath = bundle.infoPlistPath();
    if (plistPath.empty())
        return std::nullopt;
    std::string error;
    auto plist = platform::PropertyList::readFile(plistPath, kMaxInfoPlistBytes, error);
    if (!plist)
        return std::nullopt;
    return plist->root().get("VSTWindowCompositing").asBool();
}

}  // namespace

VSTPluginOpening openVSTPlugin(const std::string& path, audioMasterCallback host)
{
    VSTPluginOpening opening;
    const VSTBundleOpening bundle = openVSTBundle(path);
    // Each failure returns with only error set: effect stays null and hasVSTPluginMain false.
    switch (bundle.failure) {
    case VSTOpenFailure::NoBundle:
        opening.error = "Bundle could not be loaded";
        return opening;
    case VSTOpenFailure::ExecutableNotLoaded:
        ORV_LOG_E("VST: cannot load " << path << ": " << bundle.loadError);
        opening.error = "Bundle executable could not be loaded";
        return opening;
    case VSTOpenFailure::NoEntryPoint:
        opening.error = "No entry point found";
        return opening;
    case VSTOpenFailure::None:
        break;
    }
    opening.hasVSTPluginMain = bundle.hasVSTPluginMain;
    // Reached only with failure None, so the bundle can be dereferenced. Reading before the entry
    // point runs keeps the value even if that call throws.
    opening.windowCompositing = readWindowCompositing(*bundle.bundle);
    try {
        // Only NoDispatcher sets error here. After a throw error stays empty, so callers must test
        // effect too.
        if (createVSTEffect(bundle, host, opening.effect) == VSTEffectCheck::NoDispatcher) {
            ORV_LOG_E("VST: the effect of " << path << " has no dispatcher");
            opening.error = "No effect or failed to identify as a VST";
        }
    } catch (...) {
        ORV_LOG_E("VST: the entry point of " << path << " threw");
        // The call takes effect by reference and may have written it before throwing.
        opening.effect = nullptr;
    }
    return opening;
}

}  // namespace orvane
