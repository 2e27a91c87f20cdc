/*
 * Ties the Audio Unit factory to its two stores: a record file that loads into and is written from
 * the _auInfos multimap, and a filter object to which the filter methods delegate.
 */
#include "base/ConsoleLoggerMacro.h"
#include "factories/AUFactory.h"

namespace orvane {

void AUFactory::loadCache()
{
    // Records are added to what _auInfos already holds; nothing is emptied first.
    const scan::ReadOutcome outcome =
        scan::loadRecords<CacheFormat>(_cachePath, [this](AUInfo&& info) { insertRecord(std::move(info)); });
    // The outcome is only logged, so the caller carries on with whatever was inserted.
    if (outcome != scan::ReadOutcome::Read)
        ORV_LOG_E("AUFactory::loadCache stream !good");
}

void AUFactory::saveCache()
{
    ORV_LOG_I("Saving AU Cache");
    scan::saveRecords<CacheFormat>(_cachePath, _auInfos, [](const auto& entry) -> const AUInfo& { return entry.second; });
    ORV_LOG_I("Saving AU Cache done");
}

// Touches the file alone; insertRecord puts a record in memory.
void AUFactory::addToCache(const AUInfo& info) { scan::appendRecord<CacheFormat>(_cachePath, info); }

void AUFactory::loadFilter() { _filter->load(); }

void AUFactory::saveFilter() { _filter->save(); }

bool AUFactory::isInFilter(const OSTypes& component) const { return _filter->contains(component); }

void AUFactory::addToFilter(const OSTypes& component) { _filter->add(component); }

void AUFactory::removeFromFilter(const OSTypes& component) { _filter->remove(component); }

void AUFactory::insertRecord(AUInfo info)
{
    // A multimap inserts after the records with the same key.
    const uint32_t key = info.uniqueID;
    _auInfos.emplace(key, std::move(info));
}

}  // namespace orvane
