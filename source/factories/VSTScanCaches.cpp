/*
 * Carries the scan's results between the factory's maps and their text files, one record to a
 * line. Loading hands each parsed record to a callback that fills a map and each bad line to
 * another, while saving writes a whole map and the addTo calls append one record. The filter calls
 * pass on to _filter, those taking a path first building the entry from the path's present status.
 */
#include "base/ConsoleLoggerMacro.h"
#include "factories/VSTFactory.h"

namespace orvane {

void VSTFactory::loadCache()
{
    const scan::ReadOutcome outcome = scan::loadRecords<VSTInfoLineFormat>(
        _cachePath,
        [this](VSTInfo&& info) {
            // The ID is mapped first because the next line moves info away, after which its texts
            // can no longer be relied on.
            _idMap[info.uniqueID] = info.dll;
            _vstInfos.emplace(info.dll, std::move(info));
        },
        [this](const scan::RecordLine& line) {
            // Blank lines are dropped; the text of other bad lines is kept.
            if (!line.text.empty())
                _damagedCacheLines.push_back(line.text);
        });
    if (outcome != scan::ReadOutcome::Read)
        ORV_LOG_E("VSTFactory::loadCache stream !good");
}

void VSTFactory::loadFileListCache()
{
    const scan::ReadOutcome outcome = scan::loadRecords<FileListLineFormat>(
        _fileListPath, [this](FileListLineFormat::Record&& entry) { _fileList[entry.first] = entry.second; },
        [this](const scan::RecordLine&) { _fileListDamaged = true; });
    // Only an unreadable file is logged here, whereas loadCache logs every outcome but Read.
    if (outcome == scan::ReadOutcome::Unreadable)
        ORV_LOG_E("VSTFactory::loadFileListCache stream !good");
}

void VSTFactory::loadFilter() { _filter.load(); }

void VSTFactory::saveCache()
{
    ORV_LOG_I("Saving VST Cache");
    scan::saveRecords<VSTInfoLineFormat>(_cachePath, _vstInfos,
                                         [](const auto& entry) -> const VSTInfo& { return entry.second; });
    ORV_LOG_I("Saving VST Cache done");
}

void VSTFactory::saveFileListCache()
{
    ORV_LOG_I("Saving VST Filelist Cache");
    scan::saveRecords<FileListLineFormat>(_fileListPath, _fileList,
                                          [](const auto& entry) -> const auto& { return entry; });
    ORV_LOG_I("Saving VST Filelist Cache done");
}

void VSTFactory::saveFilter() { _filter.save(); }

void VSTFactory::addToCache(const VSTInfo& info) { scan::appendRecord<VSTInfoLineFormat>(_cachePath, info); }

bool VSTFactory::addToFileListCache(const std::string& path)
{
    scan::RecordWriter writer(_fileListPath, scan::RecordWriter::Mode::Append);
    std::optional<FileInfo> status = fileStatus(path);
    // Without a status there is nothing to compare later, so neither the map nor the file gets an
    // entry.
    if (!status)
        return false;
    _fileList[path] = *status;
    // The map already holds the entry here, so false can also mean that only the file lacks it.
    // Size 120 and time 1700 of /a/b.so give "/a/b.so:120:1700".
    return writer.writeLine(FileListLineFormat::format({path, *status})) && writer.close();
}

void VSTFactory::addToFilter(const FileInfoFilter& entry) { _filter.add(entry); }

void VSTFactory::addToFilter(const std::string& path)
{
    if (std::optional<FileInfoFilter> entry = filterEntryFor(path))
        _filter.add(*entry);
}

void VSTFactory::removeFromFilter(const FileInfoFilter& entry) { _filter.remove(entry); }

void VSTFactory::removeFromFilter(const std::string& path)
{
    if (std::optional<FileInfoFilter> entry = filterEntryFor(path))
        _filter.remove(*entry);
}

bool VSTFactory::isInFilter(const FileInfoFilter& entry) const { return _filter.contains(entry); }

bool VSTFactory::isInFilter(const std::string& path) const
{
    // A path without a status counts as not filtered.
    std::optional<FileInfoFilter> entry = filterEntryFor(path);
    return entry && _filter.contains(*entry);
}

}  // namespace orvane
