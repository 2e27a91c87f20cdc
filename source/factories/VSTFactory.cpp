#include "factories/VSTFactory.h"

#include <memory>
#include <set>
#include <sstream>

#include "OrvaneEngineManager.h"
#include "base/ConsoleLoggerMacro.h"
#include "base/VSTFileLister.h"
#include "factories/PluginScan.h"
#include "modules/VSTModule.h"

namespace orvane {

namespace {

// The folder part of a path, as dirname gives it.
std::string parentFolder(const std::string& path)
{
    const std::size_t slash = path.rfind('/');
    if (slash == std::string::npos)
        return ".";
    if (slash == 0)
        return "/";
    return path.substr(0, slash);
}

}  // namespace

// The VST side of the shared scan loop: a candidate is a bundle path, recorded in the file list
// before anything else, guarded by its path, size and time.
struct VSTFactory::ScanFormat {
    using Candidate = std::string;
    using Record = VSTInfo;
    using GuardFormat = FilterLineFormat;
    static constexpr scan::ScanRules rules{kOV_PluginAPI_VST, true, true, true};

    VSTFactory& factory;
    std::string errors;
    std::string otherErrors;
    std::string duplicates;
    bool listedInFile = false;  // the current candidate's file-list line reached the file

    std::string describe(const std::string& path) { return path; }
    void beforeGuard(const std::string& path) { listedInFile = factory.addToFileListCache(path); }
    std::optional<FileInfoFilter> guardEntry(const std::string& path) { return filterEntryFor(path); }
    void probe(const std::string& path, int, int, std::vector<VSTInfo>& records)
    {
        factory.getVSTInfos(parentFolder(path), path, records);
    }
    void accept(const std::string& path, VSTInfo&& info)
    {
        if (factory._idMap.count(info.uniqueID) != 0) {
            duplicates += "Duplicate ID: " + std::to_string(info.uniqueID) + " ( " + path + " )\n";
            return;
        }
        factory._idMap[info.uniqueID] = info.dll;
        factory.addToCache(info);
        factory._vstInfos.emplace(info.dll, std::move(info));
    }
    void probeFailed(const std::string& path, const std::exception* error)
    {
        if (error != nullptr)
            errors += std::string(error->what()) + " in: " + path + "\n";
        else
            otherErrors += "Unknown exception while querying " + path + ". It will not be used.\n";
    }
    // Out of the file list again, so that it is new to the next scan; the file is rewritten only
    // when it took the line (a folder that took nothing is not written at every candidate).
    void notGuarded(const std::string& path)
    {
        ORV_LOG_I("VST plug-in not scanned, its crash guard could not be saved: " << path);
        factory._fileList.erase(path);
        if (listedInFile)
            factory.saveFileListCache();
    }
};

// The comparison of the candidates on disk with the file list.
struct VSTFactory::CompareFormat {
    VSTFactory& factory;
    std::set<std::string> seen;

    scan::CandidateState compare(const std::string& path)
    {
        auto known = factory._fileList.find(path);
        if (known == factory._fileList.end())
            return scan::CandidateState::New;
        // Marks the path as still on disk. appendVanished takes every listed path without this
        // mark for gone, so all candidates must be compared before it runs.
        seen.insert(path);
        std::optional<FileInfo> status = fileStatus(path);
        // A status that cannot be read counts as unchanged, so the known records are kept instead
        // of being dropped or probed again.
        if (!status || *status == known->second)
            return scan::CandidateState::Unchanged;
        return scan::CandidateState::Changed;
    }
    std::string removalFor(const std::string& path) { return path; }
    // The two loops cannot name the same path, as the second takes only paths outside the file
    // list. Its upper_bound step jumps to the next path, so a shell with three records is named
    // once.
    void appendVanished(std::vector<std::string>& removed)
    {
        for (const auto& [path, info] : factory._fileList)
            if (seen.count(path) == 0)
                removed.push_back(path);
        // Records of a path the file list does not hold (its line was lost) go, so that a new
        // probe of the path is not refused as a duplicate of them.
        for (auto record = factory._vstInfos.begin(); record != factory._vstInfos.end();
             record = factory._vstInfos.upper_bound(record->first))
            if (factory._fileList.count(record->first) == 0)
                removed.push_back(record->first);
    }
};

VSTFactory::VSTFactory(bool rescan, std::chrono::milliseconds lockWait)
{
    ORV_LOG_I("VSTFactory init");
    std::string folder;
    if (!EngineManager::getInstance()->getAppSupportPath(folder)) {
        ORV_LOG_E("VST caches location FAILED");
    } else {
        _cachePath = folder + "/vst_x64.cache";
        _fileListPath = folder + "/vstfilelist_x64.cache";
        _filter.setPath(folder + "/vst_filter_x64.cache");
    }

    const scan::ScanFolderLock lock(folder, "VST", lockWait);
    if (lock.timedOut()) {
        // Another process scans: what its caches hold is listed, nothing is written.
        loadCache();
        _damagedCacheLines.clear();
        buildList();
        return;
    }
    if (!scan::fileExists(_cachePath) || !scan::fileExists(_fileListPath) || rescan) {
        loadFilter();
        resetCache();
        buildList();
        return;
    }
    loadFilter();
    loadCache();
    loadFileListCache();
    const bool damaged = !_damagedCacheLines.empty() || _fileListDamaged;
    forgetPathsOfDamagedLines();

    std::vector<std::string> added;
    std::vector<std::string> removed;
    getDifferences(added, removed);
    if (!added.empty() || !removed.empty()) {
        removeFromCaches(removed);
        saveCache();
        saveFileListCache();
        updateCache(added);
    } else if (damaged) {
        saveCache();
        saveFileListCache();
    }
    buildList();
}

void VSTFactory::forgetPathsOfDamagedLines()
{
    // A bad line names its path first: every text before one of its ';' may be that path. A line
    // cut inside its path lost its only record, so it names the paths it starts that have none
    // left.
    std::set<std::string> named;
    for (const std::string& line : _damagedCacheLines) {
        // Paths sharing a beginning lie side by side in the sorted map, so the walk starts at
        // lower_bound and stops at the first mismatch. A cut line "/p/Syn" names "/p/Synth.so" if
        // that path has no record.
        if (line.find(';') == std::string::npos) {
            for (auto entry = _fileList.lower_bound(line);
                 entry != _fileList.end() && entry->first.compare(0, line.size(), line) == 0; ++entry)
                if (_vstInfos.count(entry->first) == 0)
                    named.insert(entry->first);
            continue;
        }
        // A path may itself hold ';', so each prefix is tried: "/p/a;b.so;x" tests "/p/a" and then
        // "/p/a;b.so", and those in the file list are named.
        for (std::size_t end = line.find(';'); end != std::string::npos; end = line.find(';', end + 1))
            if (_fileList.count(line.substr(0, end)) != 0)
                named.insert(line.substr(0, end));
    }
    // Records still held for these paths are now without a file-list entry, so appendVanished
    // reports them for removal and the new probe does not collide with their IDs.
    for (const std::string& path : named)
        _fileList.erase(path);
    _damagedCacheLines.clear();
}

std::vector<std::string> VSTFactory::listCandidates()
{
    std::vector<std::string> candidates;
    VSTFileLister(candidates);
    // A path with a line break cannot be kept in a cache line, so it is never probed: its crash
    // guard could not hold.
    std::erase_if(candidates, [](const std::string& path) {
        if (!scan::holdsLineBreak(path))
            return false;
        ORV_LOG_E("VST plug-in path holds a line break, not scanned: " << scan::recordText(path));
        return true;
    });
    return candidates;
}

void VSTFactory::getDifferences(std::vector<std::string>& added, std::vector<std::string>& removed)
{
    CompareFormat compare{*this, {}};
    scan::ScanDifferences<std::string, std::string> differences;
    scan::compareWithCaches(compare, listCandidates(), differences);
    added.insert(added.end(), differences.added.begin(), differences.added.end());
    removed.insert(removed.end(), differences.removed.begin(), differences.removed.end());
}

void VSTFactory::removeFromCaches(const std::vector<std::string>& removed)
{
    for (const std::string& path : removed) {
        // One path may have several records, each with its own ID to set free, so the search
        // repeats until none is left. The ID is read before its record is erased.
        for (auto record = _vstInfos.find(path); record != _vstInfos.end(); record = _vstInfos.find(path)) {
            _idMap.erase(record->second.uniqueID);
            _vstInfos.erase(record);
        }
        _fileList.erase(path);
    }
}

void VSTFactory::resetCache()
{
    _modules.clear();
    _vstInfos.clear();
    _fileList.clear();
    _idMap.clear();
    // The emptied tables are saved before the first probe, so a crash during the scan does not
    // bring the old entries back.
    saveFileListCache();
    saveCache();

    updateCache(listCandidates());
}

void VSTFactory::updateCache(const std::vector<std::string>& paths)
{
    resetScanningVariables();
    const std::size_t before = _vstInfos.size();
    ORV_LOG_I("Updating VST cache .. in " << _cachePath << " with " << paths.size() << " new entries.");
    ORV_LOG_I("dll,longId,uniqueID,vendor,effname,product,numParams,numInputs,numOutputs,isSynth,canReceiveMidi,"
              "canSendMidi,canSendVstTimeInfo,canReceiveVstTimeInfo,canReplace");

    ScanFormat format{*this, {}, {}, {}, false};
    _candidatesNotProbed += scan::runPluginScan(format, paths, _filter);

    if (format.errors.empty() && format.otherErrors.empty() && format.duplicates.empty())
        return;
    std::ostringstream report;
    report << (_vstInfos.size() - before) << " VST plugin(s) found\n"
           << "These VST problems were encountered:\n"
           << format.errors << "\n"
           << format.otherErrors << "\n"
           << "\n"
           << format.duplicates << "\n";
    ORV_LOG_I(report.str());
}

void VSTFactory::buildList()
{
    // Sub-plug-ins of a shell become separate modules that share one bundle path. The file name
    // stands in when a plug-in gave neither a name nor a product text.
    for (const auto& [path, info] : _vstInfos)
        _modules[ModuleInfo(std::to_string(info.uniqueID), info.name.empty() ? info.fileName : info.name)] =
            info.dll;
}

std::vector<ModuleInfo> VSTFactory::listModules()
{
    std::vector<ModuleInfo> modules;
    modules.reserve(_modules.size());
    for (const auto& entry : _modules)
        modules.push_back(entry.first);
    return modules;
}

Module* VSTFactory::newInstance(const Context* context, const std::string& id)
{
    // The map is keyed by the whole ModuleInfo and the caller has only the ID, so the entries are
    // searched one by one.
    for (const auto& [info, path] : _modules) {
        if (info.id != id)
            continue;
        auto module = std::make_unique<VSTModule>(info.id, info.name, path);
        module->setContext(context);
        // Ownership passes to the caller; until here the unique_ptr frees the module if setContext
        // throws.
        return module.release();
    }
    return nullptr;
}

void VSTFactory::clear()
{
    _modules.clear();
    _vstInfos.clear();
    _idMap.clear();
    _fileList.clear();
}

void VSTFactory::listVSTInfos(std::vector<VSTInfo>& infos) const
{
    for (const auto& entry : _vstInfos)
        infos.push_back(entry.second);
}

}  // namespace orvane
