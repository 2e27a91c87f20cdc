/*
 * Opens one VST bundle, questions the plug-in inside and turns its answers into scan records.
 * probeVSTBundle runs in fixed stages: open the bundle, create the effect, ask for the identity,
 * close the plug-in, then append the records. A bundle that cannot be opened or gives no usable
 * effect is logged and adds nothing, while an exception during the questions or the closing leaves
 * as VSTLoadingException. The answers are copied into Identity, so the last stage no longer needs
 * the plug-in.
 */
#include "factories/VSTProbe.h"

#include <cstring>
#include <map>

#include "base/ConsoleLoggerMacro.h"
#include "base/VSTDLLCache.h"
#include "base/VSTFileLister.h"
#include "base/VSTLoader.h"
#include "factories/ScanRecordFile.h"
#include "factories/VSTFactory.h"
#include "modules/VSTModule.h"

namespace orvane {

namespace {

// The plug-in gets only a pointer, never the size, so these lengths are all the room its texts
// have.
constexpr size_t kTextBuffer = 512;
constexpr size_t kSubPluginBuffer = 128;
constexpr size_t kMaxShellAnswers = 10000;

// What one probe learnt before the plug-in is closed.
struct Identity {
    VstInt32 flags = 0;
    std::string product;
    std::string vendor;
    // Keyed by ID, so repeated shell answers collapse into one entry.
    std::map<int32_t, std::string> names;  // by unique ID, in ascending order
};

// A text the plug-in wrote into a buffer of the given size, cut before its
// last byte, made fit for a cache line.
std::string received(char* buffer, size_t size)
{
    // Ends a text that filled the buffer: 512 bytes give at most 511 characters.
    buffer[size - 1] = 0;
    return scan::recordText(buffer);
}

VstIntPtr ask(AEffect* effect, VstInt32 opcode, void* ptr = nullptr)
{
    return effect->dispatcher(effect, opcode, 0, 0, ptr, 0.0f);
}

bool canDo(AEffect* effect, const char* capability)
{
    // The answer is positive for yes, 0 for unknown and negative for no; only yes counts.
    return ask(effect, effCanDo, const_cast<char*>(capability)) > 0;
}

// An id announced again keeps its later name; the list ends at the first 0
// or after kMaxShellAnswers answers.
void askShell(AEffect* effect, Identity& identity)
{
    ORV_LOG_I("is a shell plug-in");
    char name[kSubPluginBuffer] = {};
    for (size_t answers = 0;; ++answers) {
        // Tested before asking, so a shell that never answers 0 is asked exactly 10000 times. The
        // names gathered so far are kept.
        if (answers == kMaxShellAnswers) {
            ORV_LOG_E("shell plug-in gave " << kMaxShellAnswers << " answers without an end; its list ends here");
            return;
        }
        const auto id = static_cast<int32_t>(ask(effect, effShellGetNextPlugin, name));
        if (id == 0)
            return;
        const std::string text = received(name, sizeof(name));
        ORV_LOG_I("sub-plug: " << text);
        // A sub-plug-in without a name gets no record, and an empty repeat does not wipe a name
        // already stored, though both count as answers.
        if (!text.empty())
            identity.names[id] = text;
    }
}

// effOpen up to the identity questions; any exception leaves the plug-in alone.
void askIdentity(const std::string& path, AEffect* effect, Identity& identity)
{
    // Zeroed, so a question the plug-in ignores reads as an empty text.
    char effectName[kTextBuffer] = {};
    char product[kTextBuffer] = {};
    char vendor[kTextBuffer] = {};
    ask(effect, effOpen);
    // Read after effOpen, so flags the plug-in sets while opening are included.
    identity.flags = effect->flags;
    const bool receivesMidi = canDo(effect, "receiveVstMidiEvent");
    const bool sendsMidi = canDo(effect, "sendVstMidiEvent");
    const bool sendsTimeInfo = canDo(effect, "sendVstTimeInfo");
    const bool receivesTimeInfo = canDo(effect, "receiveVstTimeInfo");
    ask(effect, effGetEffectName, effectName);
    ask(effect, effGetProductString, product);
    ask(effect, effGetVendorString, vendor);
    const std::string name = received(effectName, sizeof(effectName));
    identity.product = received(product, sizeof(product));
    identity.vendor = received(vendor, sizeof(vendor));
    // A shell's own name and ID are not recorded, only those of its sub-plug-ins; product, vendor
    // and flags, already stored, serve for all of them.
    if (ask(effect, effGetPlugCategory) == kPlugCategShell) {
        askShell(effect, identity);
        return;
    }
    // The row under the scan's header line: dll, longId (hex), uniqueID, vendor, effname,
    // product, numParams, numInputs, numOutputs (hex), then six truth values.
    ORV_LOG_I(path << "," << std::hex << effect->uniqueID << "," << std::dec << effect->uniqueID << ","
                   << identity.vendor << "," << name << "," << identity.product << "," << std::hex
                   << effect->numParams << "," << effect->numInputs << "," << effect->numOutputs << ","
                   << ((identity.flags & effFlagsIsSynth) != 0) << "," << receivesMidi << "," << sendsMidi << ","
                   << sendsTimeInfo << "," << receivesTimeInfo << ","
                   << ((identity.flags & effFlagsCanReplacing) != 0));
    // The name may be empty here; the product text then replaces it when the record is built.
    identity.names[effect->uniqueID] = name;
}

}  // namespace

std::string vstFileName(const std::string& path)
{
    const size_t slash = path.rfind('/');
    std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
    for (const char* suffix : {".so", ".vst"}) {
        const size_t length = std::strlen(suffix);
        // The name must be longer than the suffix, so ".so" alone stays as it is. Only one suffix
        // goes: "a.vst.so" becomes "a.vst".
        if (name.size() > length && name.compare(name.size() - length, length, suffix) == 0) {
            name.resize(name.size() - length);
            break;
        }
    }
    return name;
}

void probeVSTBundle(const std::string& path, std::vector<VSTInfo>& infos)
{
    setCurrentlyLoadingPath(path);
    ORV_LOG_I(path);

    const VSTBundleOpening opening = openVSTBundle(path);
    switch (opening.failure) {
    case VSTOpenFailure::NoBundle:
        ORV_LOG_E("Couldn't create bundle");
        return;
    case VSTOpenFailure::ExecutableNotLoaded:
        ORV_LOG_E("Couldn't load bundle: " << opening.loadError);
        return;
    // Not a return yet, so that the kind of entry point is logged before the missing one is
    // reported.
    case VSTOpenFailure::NoEntryPoint:
    case VSTOpenFailure::None:
        break;
    }
    if (opening.hasVSTPluginMain)
        ORV_LOG_I(" is a VST 2.4 ");
    else
        ORV_LOG_I(" is main_macho");
    if (opening.failure == VSTOpenFailure::NoEntryPoint) {
        ORV_LOG_E("Couldn't find entry point in bundle");
        return;
    }

    AEffect* effect = nullptr;
    // The failing cases have no usable effect to close, so they only give the library reference
    // back.
    switch (createVSTEffect(opening, &VSTModule::Master, effect)) {
    case VSTEffectCheck::Valid:
        break;
    case VSTEffectCheck::NoEffect:
        ORV_LOG_E("couldn't get effect from entry point");
        VSTDLLCache::getInstance()->releaseDLLRef(path);
        return;
    case VSTEffectCheck::WrongMagic:
        ORV_LOG_E("effect magic is wrong");
        VSTDLLCache::getInstance()->releaseDLLRef(path);
        return;
    case VSTEffectCheck::NoDispatcher:
        ORV_LOG_E("effect has no dispatcher");
        VSTDLLCache::getInstance()->releaseDLLRef(path);
        return;
    }

    Identity identity;
    try {
        askIdentity(path, effect, identity);
    } catch (...) {
        // Leaves without effClose or releaseDLLRef, so the plug-in that just failed is not called
        // again. ScanFormat::probeFailed adds the path to this text.
        throw VSTLoadingException("caused an error while trying to access its infos ");
    }
    try {
        effect->resvd1 = 0;  // the host callback answers as for a plug-in that is not ready
        ask(effect, effClose);
        // Must follow effClose, whose code lives in the library that this call lets go.
        VSTDLLCache::getInstance()->releaseDLLRef(path);
    } catch (...) {
        throw VSTLoadingException("caused an error while unloading ");
    }

    const std::string fileName = vstFileName(path);
    const std::string subFolder = vstSubFolder(path);
    // Runs only after a clean close, so a plug-in that fails while closing adds no records. They
    // are appended in ascending ID order.
    for (const auto& [id, name] : identity.names) {
        VSTInfo info;
        info.dll = path;
        info.fileName = fileName;
        info.name = !name.empty() ? name : identity.product;
        info.vendor = !identity.vendor.empty() ? identity.vendor : "Unknown vendor";
        info.subFolder = subFolder;
        info.uniqueID = id;
        // Sub-plug-ins take the flag of their shell, as they were not opened one by one.
        info.isSynth = (identity.flags & effFlagsIsSynth) != 0;
        infos.push_back(std::move(info));
    }
}

void VSTFactory::getVSTInfos(const std::string&, const std::string& path, std::vector<VSTInfo>& infos)
{
    probeVSTBundle(path, infos);
}

}  // namespace orvane
