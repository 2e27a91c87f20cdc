#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "factories/AUInfo.h"
#include "factories/BaseFactory.h"
#include "factories/CrashGuard.h"
#include "factories/ScanFolderLock.h"
#include "platform/audiounit/AudioComponent.h"

namespace orvane {

// The module factory of Audio Units. Its construction brings the AU scan cache
// ("au_x64.cache" in the engine's folder) up to date with the installed
// components, probing new and changed ones behind the crash-guard filter
// ("au_filter_x64.cache"), or rescans everything; then it builds its module
// list. Afterwards it gives the host's plug-in lists their AU records, tells
// the effect opcode which identities are music effects, and creates modules by
// id.
//
// Files: AUFactory.cpp construction, comparison, update loop, module list and
// plug-in list; AUScanCache.cpp the cache and filter files; AUProbe.cpp
// discovery and the probe.
//
// Between processes, the scan holds the engine folder's scan lock
// (ScanFolderLock.h) from its first read of the files to its last write; when
// another process keeps it past lockWait, the cache is read as it stands and
// nothing is probed or written.
//
// Threads: everything runs on the thread that calls it, the host's thread
// inside the initialise, rescan, list and add opcodes; nothing is locked.
class AUFactory : public BaseFactory {
public:
    // One installed component, as discovery describes it.
    struct OSTypes {
        uint32_t manufacturer = 0;
        uint32_t type = 0;
        uint32_t subType = 0;
        int32_t version = 0;
        std::string manufacturerName;

        bool operator==(const OSTypes&) const = default;
    };

    // The record formats of the two files.
    struct CacheFormat {
        using Record = AUInfo;
        static std::optional<AUInfo> parse(const scan::RecordLine& line);
        static std::string format(const AUInfo& info);
    };
    struct FilterFormat {
        using Record = OSTypes;
        static std::optional<OSTypes> parse(const scan::RecordLine& line);
        static std::string format(const OSTypes& entry);
    };

    static constexpr uint32_t kTypeEffect = 0x61756678;       // 'aufx'
    static constexpr uint32_t kTypeMusicDevice = 0x61756D75;  // 'aumu'
    static constexpr uint32_t kTypeMusicEffect = 0x61756D66;  // 'aumf'

    explicit AUFactory(bool rescan, std::chrono::milliseconds lockWait = scan::kScanLockWait);
    ~AUFactory() override;

    AUFactory(const AUFactory&) = delete;
    AUFactory& operator=(const AUFactory&) = delete;

    // BaseFactory.
    std::vector<ModuleInfo> listModules() override;
    Module* newInstance(const Context* context, const std::string& id) override;
    void clear() override;

    // Appends the records for the host's plug-in lists; remembers the music effects kept.
    void listAUInfos(std::vector<AUInfo>& infos);
    // Whether the host's identity names a music effect kept by the last listAUInfos.
    bool isMusicEffect(int32_t manufacturer, int32_t subType) const;
    // The components this factory's scans left unprobed because their crash
    // guard could not be saved.
    int candidatesNotProbed() const { return _candidatesNotProbed; }

    // The module id of a record: type, manufacturer and subtype as unsigned decimals joined by "_".
    static std::string moduleId(const AUInfo& info);
    // The display name of a record, with its channel counts when the component has several.
    static std::string displayName(const AUInfo& info);
    // The printable text of a code: four bytes, the most significant first, "_" for every byte
    // outside 0x20..0x7E.
    static std::string printableCode(uint32_t code);
    // A component's name split into maker and plug-in names (";", CR and LF made blanks).
    static std::pair<std::string, std::string> splitName(const std::string& componentName);

    // Discovery and probe (AUProbe.cpp).
    void listByType(uint32_t type, std::vector<OSTypes>& components);
    void getAUInfos(uint32_t manufacturer, uint32_t type, uint32_t subType, std::vector<AUInfo>& infos, int index,
                    int total);
    void getAUInfos(platform::AudioComponent component, std::vector<AUInfo>& infos, int index, int total);
    void tryChannelConfigs(platform::AudioUnit unit, uint32_t uniqueID, int32_t version, uint32_t manufacturer,
                           uint32_t type, uint32_t subType, const std::string& name, const std::string& category,
                           const std::string& manufacturerName, const std::vector<std::pair<int32_t, int32_t>>& pairs,
                           std::vector<AUInfo>& infos);

    // Comparison and update (AUFactory.cpp).
    void getDifferences(std::vector<OSTypes>& toAdd, std::vector<OSTypes>& toRemove);
    void removeFromCache(const std::vector<OSTypes>& components);
    void updateCache(const std::vector<OSTypes>& toAdd);
    void resetCache();
    void buildList();

    // Cache and filter files (AUScanCache.cpp).
    void loadCache();
    void saveCache();
    void addToCache(const AUInfo& info);
    void loadFilter();
    void saveFilter();
    bool isInFilter(const OSTypes& component) const;
    void addToFilter(const OSTypes& component);
    void removeFromFilter(const OSTypes& component);

    // For tests and the module: the tables as they stand.
    const std::multimap<uint32_t, AUInfo>& auInfos() const { return _auInfos; }
    const std::vector<OSTypes>& filter() const { return _filter->entries(); }
    const std::string& cachePath() const { return _cachePath; }
    const std::string& filterPath() const { return _filterPath; }

private:
    // Discovery of every hosted type: effects, music devices, music effects.
    std::vector<OSTypes> installedComponents();
    void insertRecord(AUInfo info);
    // The records of one component's channel list, by the walk and its fallback.
    void walkChannelList(platform::AudioUnit unit, const AUInfo& base, const std::vector<AUChannelInfo>& channels,
                         std::vector<AUInfo>& infos);
    void probeWithoutChannelList(platform::AudioUnit unit, const AUInfo& base, std::vector<AUInfo>& infos);

    std::multimap<uint32_t, AUInfo> _auInfos;
    std::map<std::string, AUInfo> _idMap;
    std::vector<ModuleInfo> _modules;
    std::map<std::string, int> _musicEffects;
    std::string _cachePath;
    std::string _filterPath;
    std::optional<scan::CrashGuard<FilterFormat>> _filter;
    int _candidatesNotProbed = 0;
};

}  // namespace orvane
