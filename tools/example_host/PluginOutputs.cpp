/*
 * Looks up a plug-in's path by its id, takes a handle on the loaded library and asks a temporary
 * instance for its output count. The wanted id travels to the host callback through a global, so
 * it must be set before the instance is made and calls must not overlap.
 */
#include "PluginOutputs.h"

#include <dlfcn.h>

#include <fstream>

#include "modules/VSTInterface.h"

namespace orvane::example {

namespace {

constexpr int kCacheLineLimit = 8192;
VstInt32 g_wantedId = 0;

// The path of the plug-in with uniqueId in the scan cache: the first field of a line whose
// last-but-one field is the id (names before it may hold the separator).
std::string pathInScanCache(const std::string& engineFolder, int32_t uniqueId)
{
    // A cache that cannot be opened fails the first getline and gives an empty path.
    std::ifstream cache(engineFolder + "/vst_x64.cache");
    const std::string id = std::to_string(uniqueId);
    std::string line;
    while (std::getline(cache, line)) {
        if (line.size() > kCacheLineLimit)
            continue;
        const size_t first = line.find(';');
        const size_t last = line.rfind(';');
        if (first == std::string::npos || last == first)
            continue;
        // In "/a.so;X;Y;77;1" the field between the last two separators is 77, and the path
        // returned is "/a.so".
        const size_t beforeLast = line.rfind(';', last - 1);
        if (line.compare(beforeLast + 1, last - beforeLast - 1, id) == 0)
            return line.substr(0, first);
    }
    return {};
}

VstIntPtr answerPlugin(AEffect*, VstInt32 opcode, VstInt32, VstIntPtr, void*, float)
{
    switch (opcode) {
    case audioMasterVersion: return kVstVersion;
    case audioMasterCurrentId: return g_wantedId;  // the identity a shell plug-in is asked for
    default: return 0;
    }
}

int outputsOfInstance(VSTPluginMainProc entry)
{
    try {
        AEffect* effect = entry(&answerPlugin);
        // The magic number is checked before the dispatcher is called, since anything else is not
        // a usable effect.
        if (effect == nullptr || effect->magic != kEffectMagic || effect->dispatcher == nullptr)
            return -1;
        effect->dispatcher(effect, effOpen, 0, 0, nullptr, 0.0f);
        // Read before effClose, after which the plug-in may have freed the effect.
        const int outputs = effect->numOutputs;
        effect->dispatcher(effect, effClose, 0, 0, nullptr, 0.0f);
        return outputs;
    } catch (...) {
        return -1;
    }
}

}  // namespace

int vstOutputCount(const std::string& engineFolder, int32_t uniqueId)
{
    const std::string path = pathInScanCache(engineFolder, uniqueId);
    if (path.empty())
        return -1;
    // RTLD_NOLOAD gives a handle only for a library already in the process. It still adds a
    // reference, which dlclose gives back without unloading the engine's copy.
    void* library = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL | RTLD_NOLOAD);
    if (library == nullptr)
        return -1;
    auto entry = reinterpret_cast<VSTPluginMainProc>(dlsym(library, "VSTPluginMain"));
    // Older VST plug-ins export their entry point as "main".
    if (entry == nullptr)
        entry = reinterpret_cast<VSTPluginMainProc>(dlsym(library, "main"));
    g_wantedId = uniqueId;
    const int outputs = entry != nullptr ? outputsOfInstance(entry) : -1;
    dlclose(library);
    return outputs;
}

}  // namespace orvane::example
