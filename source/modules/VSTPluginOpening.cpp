// Opening a VST bundle: its code, its entry point and its Info.plist.

#include "modules/VSTPluginOpening.h"

#include "base/ConsoleLoggerMacro.h"
#include "platform/bundle/Bundle.h"
#include "platform/plist/PropertyList.h"

namespace orvane {

namespace {

// Info.plist files are small; anything larger is not read.
constexpr size_t kMaxInfoPlistBytes = 1 << 20;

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
    platform::Bundle* bundle = platform::Bundle::forPath(path);
    if (bundle == nullptr) {
        opening.error = "Bundle could not be loaded";
        return opening;
    }
    if (!bundle->loadExecutable()) {
        ORV_LOG_E("VST: cannot load " << path << ": " << bundle->loadError());
        opening.error = "Bundle executable could not be loaded";
        return opening;
    }
    const char* found = nullptr;
    auto entry = reinterpret_cast<VSTPluginMainProc>(bundle->findEntryPoint({"VSTPluginMain", "main"}, &found));
    if (entry == nullptr) {
        bundle->unloadExecutable();
        opening.error = "No entry point found";
        return opening;
    }
    opening.hasVSTPluginMain = std::string(found) == "VSTPluginMain";
    opening.windowCompositing = readWindowCompositing(*bundle);
    try {
        opening.effect = entry(host);
    } catch (...) {
        ORV_LOG_E("VST: the entry point of " << path << " threw");
        opening.effect = nullptr;
    }
    return opening;
}

}  // namespace orvane
