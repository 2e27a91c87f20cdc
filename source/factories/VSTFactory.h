#pragma once

#include <chrono>
#include <cstdint>
#include <exception>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "factories/BaseFactory.h"
#include "factories/CrashGuard.h"
#include "factories/ScanFolderLock.h"
#include "factories/VSTInfo.h"
#include "factories/VSTScanRecords.h"
#include "modules/ModuleInfo.h"

namespace orvane {

class Context;
class Module;

// Thrown by the probe when a plug-in faults while it is asked for its identity or closed.
class VSTLoadingException : public std::exception {
public:
    explicit VSTLoadingException(std::string message) : _message(std::move(message)) {}
    const char* what() const noexcept override { return _message.c_str(); }

private:
    std::string _message;
};

// The module factory of VST 2.4 plug-ins, owned by the module registry. Its construction brings
// the three scan caches in the engine folder up to date with what discovery finds on disk
// (probing new and changed plug-ins behind the crash guard, with scan events to the host) or,
// when asked, rescans everything; then it lists one module per plug-in identity, with the decimal
// unique ID as module id. A rescan builds a new factory; afterwards the tables are fixed.
//
// The class is split by concern:
// - VSTFactory.cpp: construction, the comparison with the disk, the update loop, the module list;
// - VSTScanCaches.cpp: the scan cache, the file list and the crash-guard filter on disk (their line
//   formats in VSTScanRecords.cpp);
// - VSTProbe.cpp: the probe of one bundle (getVSTInfos).
//
// Threads: the host's thread only, with no lock: construction (inside the initialise and rescan
// opcodes), newInstance, listVSTInfos and the list opcodes' reads. Between processes, the scan
// holds the engine folder's scan lock (ScanFolderLock.h) from its first read of the files to its
// last write; when another process keeps it past lockWait, the caches are read as they stand and
// nothing is probed or written.
class VSTFactory : public BaseFactory {
public:
    explicit VSTFactory(bool rescan, std::chrono::milliseconds lockWait = scan::kScanLockWait);
    ~VSTFactory() override = default;

    VSTFactory(const VSTFactory&) = delete;
    VSTFactory& operator=(const VSTFactory&) = delete;

    // One entry per unique ID, in id order (as text).
    std::vector<ModuleInfo> listModules() override;
    // An unloaded VSTModule for the id with its context set, or null.
    Module* newInstance(const Context* context, const std::string& id) override;
    // Empties the module list and the scan tables; neither the filter nor any file.
    void clear() override;

    // Appends every scan record, by bundle path, a shell's records in the order it gave them.
    void listVSTInfos(std::vector<VSTInfo>& infos) const;
    // The candidates this factory's scans left unprobed because their crash guard could not be
    // saved.
    int candidatesNotProbed() const { return _candidatesNotProbed; }

    // The probe: appends the records of the bundle at path (none when it is no usable plug-in).
    // folder is not read. Throws VSTLoadingException when the plug-in faults while it is asked
    // or closed.
    void getVSTInfos(const std::string& folder, const std::string& path, std::vector<VSTInfo>& infos);

    // Comparison with the disk and the update of the tables.
    void getDifferences(std::vector<std::string>& added, std::vector<std::string>& removed);
    void removeFromCaches(const std::vector<std::string>& removed);
    void updateCache(const std::vector<std::string>& paths);
    void resetCache();
    void buildList();

    // The cache files (VSTScanCaches.cpp).
    void loadCache();
    void loadFileListCache();
    void loadFilter();
    void saveCache();
    void saveFileListCache();
    void saveFilter();
    void addToCache(const VSTInfo& info);
    // True when the line reached the file.
    bool addToFileListCache(const std::string& path);
    void addToFilter(const FileInfoFilter& entry);
    void addToFilter(const std::string& path);
    void removeFromFilter(const FileInfoFilter& entry);
    void removeFromFilter(const std::string& path);
    bool isInFilter(const FileInfoFilter& entry) const;
    bool isInFilter(const std::string& path) const;

    const std::multimap<std::string, VSTInfo>& vstInfos() const { return _vstInfos; }
    const std::map<int32_t, std::string>& idMap() const { return _idMap; }
    const std::map<std::string, FileInfo>& fileList() const { return _fileList; }
    const std::vector<FileInfoFilter>& filter() const { return _filter.entries(); }

private:
    struct ScanFormat;
    struct CompareFormat;
    friend struct ScanFormat;
    friend struct CompareFormat;

    // Discovery's candidates, less the paths no cache line can hold.
    static std::vector<std::string> listCandidates();
    // The file-list entries that a damaged scan-cache line may have belonged to are forgotten, so
    // that their plug-ins are probed again.
    void forgetPathsOfDamagedLines();

    std::map<ModuleInfo, std::string> _modules;     // module entry -> bundle path
    std::multimap<std::string, VSTInfo> _vstInfos;  // bundle path -> records, in insertion order
    std::map<int32_t, std::string> _idMap;          // unique ID in use -> bundle path
    std::map<std::string, FileInfo> _fileList;      // path handed to a scan -> its size and time then
    std::string _cachePath;
    std::string _fileListPath;
    // The crash-guard filter and its file (the filter path).
    scan::CrashGuard<FilterLineFormat> _filter{"", "VSTFactory::loadFilter stream !good"};
    std::vector<std::string> _damagedCacheLines;  // bad scan-cache lines of the last load
    bool _fileListDamaged = false;                // the last load met a bad file-list line
    int _candidatesNotProbed = 0;
};

}  // namespace orvane
