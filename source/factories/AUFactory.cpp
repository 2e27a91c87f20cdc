/*
 * Construction brings the table of Audio Unit records into line with the installed components and
 * derives the module list and the id map from it. A full rescan empties the table and probes
 * whatever is installed; otherwise the cached records are compared with the installed components,
 * stale ones are removed and the rest is probed. The shared scan code drives both steps through
 * two small adapters, one for comparing and one for probing. The record table is the common state:
 * it must be filled before buildList runs, and newInstance can create just what buildList has
 * entered.
 */
#include "factories/AUFactory.h"

#include <cstdio>

#include "OrvaneEngineManager.h"
#include "base/ConsoleLoggerMacro.h"
#include "factories/PluginScan.h"
#include "modules/AUModule.h"

namespace orvane {

namespace {

// How the shared scan loop runs an AU update: the probe reports its own progress, only the
// components actually probed are counted, and one that yields nothing stays guarded.
struct AUScanFormat {
    using Candidate = AUFactory::OSTypes;
    using Record = AUInfo;
    using GuardFormat = AUFactory::FilterFormat;
    static constexpr scan::ScanRules rules{kOV_PluginAPI_AU, false, false, false};

    AUFactory& factory;
    std::multimap<uint32_t, AUInfo>& table;

    std::string describe(const Candidate&) { return std::string(); }
    void beforeGuard(const Candidate&) {}
    // A candidate serves as its own guard entry, as the filter's record type is the same OSTypes;
    // none is left without one.
    std::optional<Candidate> guardEntry(const Candidate& component) { return component; }
    void probe(const Candidate& component, int index, int total, std::vector<AUInfo>& records)
    {
        factory.getAUInfos(component.manufacturer, component.type, component.subType, records, index, total);
    }
    void accept(const Candidate&, AUInfo&& info)
    {
        // The cache receives the record before it is moved into the table, and the key is copied
        // out first as well. The table is a multimap, so several channel configurations can stand
        // under one unique id.
        factory.addToCache(info);
        const uint32_t key = info.uniqueID;
        table.emplace(key, std::move(info));
    }
    // Without records it stays new to the next scan.
    void notGuarded(const Candidate& component)
    {
        ORV_LOG_I("AU not scanned, its crash guard could not be saved: "
                  << AUFactory::printableCode(component.manufacturer) << " - "
                  << AUFactory::printableCode(component.type) << " - "
                  << AUFactory::printableCode(component.subType));
    }
    // The error is null when what was thrown is not a std::exception.
    void probeFailed(const Candidate& component, const std::exception* error)
    {
        ORV_LOG_E("AU probe failed for " << AUFactory::printableCode(component.manufacturer) << " - "
                                         << AUFactory::printableCode(component.type) << " - "
                                         << AUFactory::printableCode(component.subType) << ": "
                                         << (error != nullptr ? error->what() : "unknown exception"));
    }
};

// How the installed components compare with the cached records.
struct AUCompareFormat {
    const std::multimap<uint32_t, AUInfo>& table;
    const std::vector<AUFactory::OSTypes>& installed;

    // The version is left out on purpose of matching: the same test finds an older record of an
    // updated component, and also matches the removal entries that carry version 0.
    static bool sameComponent(const AUInfo& info, const AUFactory::OSTypes& component)
    {
        return info.type == component.type && info.subType == component.subType &&
               info.manufacturer == component.manufacturer;
    }

    scan::CandidateState compare(const AUFactory::OSTypes& component)
    {
        // The first record of the component decides. With 5 cached and 6 installed under the same
        // maker name the result is Changed; with 5 and 5 it is Unchanged.
        for (const auto& [key, info] : table) {
            if (!sameComponent(info, component))
                continue;
            if (info.version == component.version)
                return scan::CandidateState::Unchanged;
            // A new version under another maker name keeps the records it has.
            return info.manufacturerName == component.manufacturerName ? scan::CandidateState::Changed
                                                                       : scan::CandidateState::Unchanged;
        }
        return scan::CandidateState::New;
    }

    // The installed component, new version included, can stand for its old records, because
    // removal does not compare versions.
    AUFactory::OSTypes removalFor(const AUFactory::OSTypes& component) { return component; }

    void appendVanished(std::vector<AUFactory::OSTypes>& removed)
    {
        // Each record without an installed component adds an entry, so a vanished component with
        // three configurations is added three times. The first entry erases all its records and
        // the repeats find nothing.
        for (const auto& [key, info] : table) {
            bool present = false;
            for (const AUFactory::OSTypes& component : installed)
                present = present || sameComponent(info, component);
            if (!present)
                removed.push_back(AUFactory::OSTypes{info.manufacturer, info.type, info.subType, 0, std::string()});
        }
    }
};

std::string rightAligned(int value)
{
    char text[16];
    // Numbers below 10 get a leading blank, so 2 becomes " 2" and 16 stays "16", which lines up
    // the channel counts in a list.
    std::snprintf(text, sizeof(text), "%2d", value);
    return text;
}

std::string musicEffectKey(uint32_t manufacturer, uint32_t subType)
{
    // The separator keeps pairs apart that would otherwise run together: 1 and 23 give "1_23", 12
    // and 3 give "12_3".
    return std::to_string(manufacturer) + "_" + std::to_string(subType);
}

}  // namespace

AUFactory::AUFactory(bool rescan, std::chrono::milliseconds lockWait)
{
    ORV_LOG_I("AUFactory init");
    std::string folder;
    if (EngineManager::getInstance()->getAppSupportPath(folder)) {
        _cachePath = folder + "/au_x64.cache";
        _filterPath = folder + "/au_filter_x64.cache";
    } else {
        ORV_LOG_E("AU cache app support path failed!!");
    }
    // The filter is created once its path is known, and before the lock is tried, so it exists on
    // every way out of the constructor.
    _filter.emplace(_filterPath, "AUFactory::loadFilter stream !good");

    // The lock object lives until the constructor returns and so covers the reads, the probes and
    // the writes below.
    const scan::ScanFolderLock lock(folder, "AU", lockWait);
    if (lock.timedOut()) {
        // Another process scans: what its cache holds is listed, nothing is written.
        loadCache();
        buildList();
        return;
    }
    if (rescan || !scan::fileExists(_cachePath)) {
        ORV_LOG_I("pre-reset AU cache");
        // The filter has to be loaded before the reset, because the probes started there run
        // behind it.
        loadFilter();
        resetCache();
        ORV_LOG_I("post-reset AU cache");
        // resetCache has already built the list. A second buildList would append each module
        // again, as it does not empty _modules.
        return;
    }
    ORV_LOG_I("pre-load AU cache");
    loadCache();
    ORV_LOG_I("post-load AU cache");
    ORV_LOG_I("pre-load AU filter");
    loadFilter();
    ORV_LOG_I("post-load AU filter");
    ORV_LOG_I("pre-update AU cache");
    std::vector<OSTypes> toAdd, toRemove;
    // The comparison works on the loaded table, so loadCache must come first; on an empty table
    // each installed component would count as new.
    getDifferences(toAdd, toRemove);
    if (!toAdd.empty() || !toRemove.empty()) {
        if (!toRemove.empty()) {
            ORV_LOG_I("update AU cache, toRemove: " << toRemove.size());
            removeFromCache(toRemove);
        }
        // The file is written without the removed records before any probe starts, so a probe that
        // ends the process does not leave them in the cache.
        saveCache();
        if (!toAdd.empty()) {
            ORV_LOG_I("update AU cache, toAdd: " << toAdd.size());
            updateCache(toAdd);
        }
    }
    ORV_LOG_I("post-update AU cache");
    buildList();
}

AUFactory::~AUFactory() { clear(); }

std::vector<ModuleInfo> AUFactory::listModules() { return _modules; }

// An id that is not in the map gives null. The module gets the record's plain name, without the
// channel counts shown in the list, and the factory keeps no pointer to it.
Module* AUFactory::newInstance(const Context* context, const std::string& id)
{
    const auto found = _idMap.find(id);
    if (found == _idMap.end())
        return nullptr;
    const AUInfo& info = found->second;
    auto* module = new AUModule(id, info.type, info.subType, info.manufacturer, info.name, info.numInputs,
                                info.numOutputs);
    module->setContext(context);
    return module;
}

void AUFactory::clear()
{
    _auInfos.clear();
    _musicEffects.clear();
    _idMap.clear();
    _modules.clear();
    if (_filter)
        _filter->clear();
}

std::vector<AUFactory::OSTypes> AUFactory::installedComponents()
{
    std::vector<OSTypes> installed;
    listByType(kTypeEffect, installed);
    listByType(kTypeMusicDevice, installed);
    listByType(kTypeMusicEffect, installed);
    return installed;
}

void AUFactory::getDifferences(std::vector<OSTypes>& toAdd, std::vector<OSTypes>& toRemove)
{
    // The comparison object holds a reference to this list, so the list must stay alive until
    // compareWithCaches is done.
    const std::vector<OSTypes> installed = installedComponents();
    AUCompareFormat compare{_auInfos, installed};
    scan::ScanDifferences<OSTypes, OSTypes> differences;
    scan::compareWithCaches(compare, installed, differences);
    toAdd.insert(toAdd.end(), differences.added.begin(), differences.added.end());
    toRemove.insert(toRemove.end(), differences.removed.begin(), differences.removed.end());
}

void AUFactory::removeFromCache(const std::vector<OSTypes>& components)
{
    // All records of a component go together, whatever their version or channel configuration, so
    // an update leaves no old configuration behind.
    for (const OSTypes& component : components)
        std::erase_if(_auInfos, [&](const auto& entry) { return AUCompareFormat::sameComponent(entry.second, component); });
}

void AUFactory::updateCache(const std::vector<OSTypes>& toAdd)
{
    AUScanFormat format{*this, _auInfos};
    // The count adds up over the scans of this factory instead of describing the last one.
    _candidatesNotProbed += scan::runPluginScan(format, toAdd, *_filter);
}

void AUFactory::resetCache()
{
    _auInfos.clear();
    _musicEffects.clear();
    _idMap.clear();
    // The emptied cache is written before probing and the full one after it, so an interrupted
    // rescan does not leave the previous records in the file.
    saveCache();
    updateCache(installedComponents());
    saveCache();
    buildList();
}

std::string AUFactory::moduleId(const AUInfo& info)
{
    // The type comes first here, unlike the manufacturer-first order of the probe calls. An effect
    // with manufacturer 10 and subtype 20 gets "1635083896_10_20". Stored ids depend on this exact
    // form.
    return std::to_string(info.type) + "_" + std::to_string(info.manufacturer) + "_" + std::to_string(info.subType);
}

std::string AUFactory::displayName(const AUInfo& info)
{
    if (!info.multiConfig)
        return info.name;
    // For the name "Synth", 0 inputs and 16 outputs give "Synth 16 outs"; 2 inputs and 8 outputs
    // give "Synth  2 ins  8 outs", the double blanks coming from the padding.
    std::string name = info.name + " ";
    if (info.numInputs > 0)
        name += rightAligned(info.numInputs) + " ins ";
    return name + rightAligned(info.numOutputs) + " outs";
}

void AUFactory::buildList()
{
    ORV_LOG_I("AUFactory _auInfos.size(): " << _auInfos.size());
    for (const auto& [key, info] : _auInfos) {
        const std::string id = moduleId(info);
        // The id has no channel counts, so configurations of one component share it. Each gets its
        // own row in _modules, but emplace keeps the first record in the map, and newInstance
        // takes the channel counts from that one.
        _idMap.emplace(id, info);
        _modules.emplace_back(id, displayName(info));
    }
}

void AUFactory::listAUInfos(std::vector<AUInfo>& infos)
{
    _musicEffects.clear();
    for (const auto& [key, info] : _auInfos) {
        if (info.type != kTypeMusicEffect) {
            infos.push_back(info);
            continue;
        }
        bool alsoEffect = false;
        // A music effect is left out when an effect with the same unique id and manufacturer
        // exists, so the host sees the effect alone. If the manufacturers differ, both are listed.
        auto [first, last] = _auInfos.equal_range(key);
        for (auto other = first; other != last && !alsoEffect; ++other)
            alsoEffect = other->second.type == kTypeEffect && other->second.manufacturer == info.manufacturer;
        if (alsoEffect)
            continue;
        infos.push_back(info);
        // Several configurations of one music effect write the same key, which is harmless since
        // isMusicEffect tests for presence alone.
        _musicEffects[musicEffectKey(info.manufacturer, info.subType)] = 1;
    }
}

bool AUFactory::isMusicEffect(int32_t manufacturer, int32_t subType) const
{
    // The host passes signed codes while the keys were made from unsigned ones. The cast restores
    // the same digits: -1 is looked up as 4294967295.
    return _musicEffects.count(musicEffectKey(static_cast<uint32_t>(manufacturer), static_cast<uint32_t>(subType))) != 0;
}

}  // namespace orvane
