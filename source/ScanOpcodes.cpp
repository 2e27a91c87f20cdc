/*
 * Answers the host's plug-in scan and list calls and its switch for VST support. A scan handler
 * has the factory registry reset one or both plug-in factories, then leaves a note about unprobed
 * candidates in the engine's last-error text while still returning 0. A list handler reads the
 * same factories, turns their records into one common entry type and passes those through a shared
 * list call that fills the host's records. The support flag lives in the engine manager, and the
 * handlers consult it on each call.
 */
#include "ScanOpcodes.h"

#include <string>
#include <vector>

#include "HostFields.h"
#include "OrvaneEngineManager.h"
#include "base/ConsoleLoggerMacro.h"
#include "factories/AUFactory.h"
#include "factories/Factory.h"
#include "factories/PluginScan.h"
#include "factories/VSTFactory.h"

namespace orvane {

namespace {

// One plug-in as the host's list shows it, whichever format scanned it.
struct PluginListEntry {
    OV_PLUGIN_API api = kOV_PluginAPI_VST;
    // Zero for a VST entry, whose unique ID goes into idB. An AU entry keeps its manufacturer code
    // here and its subtype in idB, so the pair has a meaning only together with api.
    int32_t idA = 0;
    int32_t idB = 0;
    std::string name;
    std::string vendor;
    // Empty for AU entries, as is subFolder.
    std::string fileName;
    std::string subFolder;
    bool isInstrument = false;
};

// Result 9 with its text while VST support is off.
int vstSupportIsOff(EngineManager& engine, const char* opcodeName)
{
    ORV_LOG_E(opcodeName << ": VST support is turned off");
    engine.setLastError("VST support is turned off");
    return 9;
}

// The VST records in the factory's order; none when the registry was built without VST support.
void appendVSTEntries(std::vector<PluginListEntry>& entries)
{
    VSTFactory* factory = Factory::getInstance()->getVSTFactory();
    if (factory == nullptr)
        return;
    std::vector<VSTInfo> infos;
    factory->listVSTInfos(infos);
    // A plug-in that reports no name is listed under its file name.
    for (const VSTInfo& info : infos)
        entries.push_back(PluginListEntry{kOV_PluginAPI_VST, 0, info.uniqueID,
                                          info.name.empty() ? info.fileName : info.name, info.vendor, info.fileName,
                                          info.subFolder, info.isSynth});
}

// The AU records in the factory's order, one per channel configuration.
void appendAUEntries(std::vector<PluginListEntry>& entries)
{
    AUFactory* factory = Factory::getInstance()->getAUFactory();
    if (factory == nullptr)
        return;
    std::vector<AUInfo> infos;
    factory->listAUInfos(infos);
    for (const AUInfo& info : infos)
        entries.push_back(PluginListEntry{kOV_PluginAPI_AU, static_cast<int32_t>(info.manufacturer),
                                          static_cast<int32_t>(info.subType), info.name, info.manufacturerName, "",
                                          "", info.type == AUFactory::kTypeMusicDevice});
}

void fillRecord(OVPluginRecord& record, const PluginListEntry& entry)
{
    record.api = entry.api;
    record.idA = entry.idA;
    record.idB = entry.idB;
    copyTextField(record.name, entry.name);
    copyTextField(record.vendor, entry.vendor);
    copyTextField(record.fileName, entry.fileName);
    copyTextField(record.subFolder, entry.subFolder);
    record.isInstrument = entry.isInstrument ? 1 : 0;
}

template <class Fetch>
int answerPluginList(const OpcodeArgs& args, Fetch&& fetch)
{
    // The host's two pointers and i1 go on unchanged. Fetching has no failure of its own, so the
    // lambda reports 0 even when the list stays empty.
    return answerListCall<OVPluginRecord, PluginListEntry>(
        args.a, args.b, args.i1,
        [&](std::vector<PluginListEntry>& entries) {
            fetch(entries);
            return 0;
        },
        fillRecord);
}

}  // namespace

int opVSTSetFolder(EngineManager&, const OpcodeArgs&)
{
    return 3;
}

void reportPluginsNotScanned(EngineManager& engine)
{
    const Factory* registry = Factory::getInstance();
    const VSTFactory* vst = registry->getVSTFactory();
    const AUFactory* au = registry->getAUFactory();
    // A factory that does not exist counts as 0. With both counts at 0 the last-error text stays
    // as it was.
    const int vstNotProbed = vst != nullptr ? vst->candidatesNotProbed() : 0;
    const int auNotProbed = au != nullptr ? au->candidatesNotProbed() : 0;
    if (vstNotProbed > 0 || auNotProbed > 0)
        engine.setLastError(scan::candidatesNotProbedText(vstNotProbed, auNotProbed));
}

int opVSTScan(EngineManager& engine, const OpcodeArgs&)
{
    // Tested before the reset, so a refused scan leaves the current VST factory alone.
    if (!engine.supportsVST())
        return vstSupportIsOff(engine, "kOV_Engine_VST_Scan");
    Factory::getInstance()->resetVSTFactory();
    reportPluginsNotScanned(engine);
    return 0;
}

int opAUScan(EngineManager& engine, const OpcodeArgs&)
{
    Factory::getInstance()->resetAUFactory();
    reportPluginsNotScanned(engine);
    return 0;
}

int opPluginsScan(EngineManager& engine, const OpcodeArgs&)
{
    // Unlike opVSTScan, this handler has no support test of its own and does not return 9.
    Factory::getInstance()->resetPluginFactories();
    reportPluginsNotScanned(engine);
    return 0;
}

int opPluginsList(EngineManager& engine, const OpcodeArgs& args)
{
    return answerPluginList(args, [&](std::vector<PluginListEntry>& entries) {
        // With support off the VST part is left out and the call goes on with the AU entries,
        // where opVSTList fails with 9. VST entries come first.
        if (engine.supportsVST())
            appendVSTEntries(entries);
        appendAUEntries(entries);
    });
}

int opVSTList(EngineManager& engine, const OpcodeArgs& args)
{
    if (!engine.supportsVST())
        return vstSupportIsOff(engine, "kOV_Engine_VST_List");
    return answerPluginList(args, appendVSTEntries);
}

int opAUList(EngineManager&, const OpcodeArgs& args)
{
    return answerPluginList(args, appendAUEntries);
}

int opVSTSupportSet(EngineManager& engine, const OpcodeArgs& args)
{
    // Only exactly 1 turns support on; 0, 2 or -1 turn it off. No scan is started here.
    engine.setSupportsVST(args.i1 == 1);
    return 0;
}

}  // namespace orvane
