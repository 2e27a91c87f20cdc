/*
 * Turns a plug-in path into loaded code with an entry point, then into a checked AEffect.
 * openVSTBundle stops at its first failing stage, and the opening it returns is what
 * createVSTEffect calls into; the latter releases nothing, whatever its result.
 */
#include "base/VSTLoader.h"

#include "base/VSTDLLCache.h"
#include "platform/bundle/Bundle.h"

namespace orvane {

VSTBundleOpening openVSTBundle(const std::string& path)
{
    VSTBundleOpening opening;
    opening.path = path;
    VSTDLLCache* cache = VSTDLLCache::getInstance();
    platform::Bundle* bundle = cache->getDLLRefForFile(path);
    if (bundle == nullptr) {
        opening.failure = VSTOpenFailure::NoBundle;
        return opening;
    }
    if (!bundle->loadExecutable()) {
        cache->releaseDLLRef(path);
        opening.failure = VSTOpenFailure::ExecutableNotLoaded;
        opening.loadError = bundle->loadError();
        return opening;
    }
    const char* found = nullptr;
    void* entry = bundle->findEntryPoint({"VSTPluginMain", "main"}, &found);
    if (entry == nullptr) {
        // Closes the code before giving the reference back, the reverse of the order in which they
        // were obtained.
        bundle->unloadExecutable();
        cache->releaseDLLRef(path);
        opening.failure = VSTOpenFailure::NoEntryPoint;
        return opening;
    }
    opening.failure = VSTOpenFailure::None;
    opening.bundle = bundle;
    opening.entryPoint = reinterpret_cast<VSTPluginMainProc>(entry);
    // Compares the text, not the pointers; found is read only once an entry point exists.
    opening.hasVSTPluginMain = std::string(found) == "VSTPluginMain";
    return opening;
}

VSTEffectCheck createVSTEffect(const VSTBundleOpening& opening, audioMasterCallback host, AEffect*& effect)
{
    // A failed opening has a null entry point and so ends as NoEffect without a call.
    effect = opening.entryPoint != nullptr ? opening.entryPoint(host) : nullptr;
    if (effect == nullptr)
        return VSTEffectCheck::NoEffect;
    if (effect->magic != kEffectMagic)
        return VSTEffectCheck::WrongMagic;
    if (effect->dispatcher == nullptr)
        return VSTEffectCheck::NoDispatcher;
    return VSTEffectCheck::Valid;
}

}  // namespace orvane
