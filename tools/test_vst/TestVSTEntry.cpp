// The test plug-in's exported entry points. The library is built three times:
// with "VSTPluginMain" and "main" (ORVANE_TESTVST_VSTPLUGINMAIN and
// ORVANE_TESTVST_MAIN), with "main" alone, and with neither.
#include <dlfcn.h>

#include <stdexcept>
#include <string>

#include "test_vst/TestVSTPlugin.h"

namespace {

// The file this copy was loaded from.
std::string ownPath()
{
    Dl_info info {};
    if (dladdr(reinterpret_cast<void*>(&ownPath), &info) == 0 || info.dli_fname == nullptr)
        return std::string();
    return info.dli_fname;
}

// Its stem.
std::string ownStem()
{
    std::string name = ownPath();
    const size_t slash = name.rfind('/');
    if (slash != std::string::npos)
        name = name.substr(slash + 1);
    if (name.size() > 3 && name.compare(name.size() - 3, 3, ".so") == 0)
        name.resize(name.size() - 3);
    return name;
}

[[maybe_unused]] AEffect* createPlugin(audioMasterCallback host)
{
    orvane::testvst::Config config = orvane::testvst::configForStem(ownStem());
    config.library = ownPath();
    if (config.nullEffect)
        return nullptr;
    if (config.throwEntry)
        throw std::runtime_error("test plug-in fault in its entry point");
    return (new orvane::testvst::TestPlugin(config, host))->effect();
}

}  // namespace

#define ORVANE_TESTVST_EXPORT extern "C" __attribute__((visibility("default")))

#ifdef ORVANE_TESTVST_VSTPLUGINMAIN
ORVANE_TESTVST_EXPORT AEffect* VSTPluginMain(audioMasterCallback host)
{
    return createPlugin(host);
}
#endif

#ifdef ORVANE_TESTVST_MAIN
// Exported under the symbol name "main", as older Linux plug-ins do.
ORVANE_TESTVST_EXPORT AEffect* testVSTLegacyMain(audioMasterCallback host) __asm__("main");
AEffect* testVSTLegacyMain(audioMasterCallback host)
{
    return createPlugin(host);
}
#endif

ORVANE_TESTVST_EXPORT const orvane::testvst::TestVSTSweep* orvaneTestVSTSweep(int moment)
{
    return orvane::testvst::sweepRecord(moment);
}

ORVANE_TESTVST_EXPORT const VstInt32* orvaneTestVSTJournal(size_t* count)
{
    return orvane::testvst::journalEntries(count);
}

ORVANE_TESTVST_EXPORT size_t orvaneTestVSTOpcodeCount(VstInt32 opcode)
{
    return orvane::testvst::opcodeCount(opcode);
}

ORVANE_TESTVST_EXPORT size_t orvaneTestVSTEventFrames(VstInt32* frames, size_t room)
{
    return orvane::testvst::eventFrames(frames, room);
}

ORVANE_TESTVST_EXPORT const orvane::testvst::TestVSTEditorState* orvaneTestVSTEditor()
{
    return &orvane::testvst::editorState();
}
