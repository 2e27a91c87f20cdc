#pragma once

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include "base/ConsoleLoggerMacro.h"
#include "factories/ScanRecordFile.h"

namespace orvane::scan {

// The crash-guard filter of a plug-in scan: the entries whose probe started and did not finish
// the way the format wants, kept in memory in insertion order and mirrored whole in a record
// file. An entry is added (and the file rewritten) before the plug-in's code runs and removed
// (and the file rewritten) after the probe returned, so a plug-in that takes the process down
// stays in the file and is skipped by every later scan while its entry still matches.
//
// Format is a record format of ScanRecordFile.h whose Record is the entry type; entries are
// compared with ==. Each plug-in format supplies its own entry type and key (a path with its
// size and time, a component description).
//
// Threads: the scanning thread only (the host's thread); no lock.
template <class Format>
class CrashGuard {
public:
    using Entry = typename Format::Record;

    // loadFailure is the error line written when the file exists but cannot be read.
    CrashGuard(std::string path, std::string loadFailure)
        : _path(std::move(path)), _loadFailure(std::move(loadFailure))
    {
    }

    const std::string& path() const { return _path; }
    // The file the entries go to from now on; an empty path reads and writes nothing.
    void setPath(std::string path) { _path = std::move(path); }
    const std::vector<Entry>& entries() const { return _entries; }

    // Replaces the entries with the file's; a missing file changes nothing, an unreadable one
    // leaves no entry. Bad lines are dropped.
    void load()
    {
        if (!fileExists(_path))
            return;
        _entries.clear();
        const ReadOutcome outcome =
            loadRecords<Format>(_path, [this](Entry&& entry) { _entries.push_back(std::move(entry)); });
        if (outcome == ReadOutcome::Unreadable)
            ORV_LOG_E(_loadFailure);
    }

    // True when the file holds the entries now; a failure is logged unless the caller says it.
    bool save(RecordWriter::FailureLine failureLine = RecordWriter::FailureLine::Logged) const
    {
        return saveRecords<Format>(
            _path, _entries, [](const Entry& entry) -> const Entry& { return entry; }, failureLine);
    }

    bool contains(const Entry& entry) const
    {
        return std::find(_entries.begin(), _entries.end(), entry) != _entries.end();
    }

    // Appended without looking for an equal entry (the scan asks contains first), then saved.
    // False when the file could not take it: the entry is dropped again, since a guard that is
    // not in the file guards nothing (and a later save must not write an entry never probed).
    // The scan reports such failures together, so none is logged here.
    bool add(const Entry& entry)
    {
        _entries.push_back(entry);
        if (save(RecordWriter::FailureLine::Quiet))
            return true;
        _entries.pop_back();
        return false;
    }

    // Removes the first equal entry and saves; without one nothing is written.
    void remove(const Entry& entry)
    {
        auto found = std::find(_entries.begin(), _entries.end(), entry);
        if (found == _entries.end())
            return;
        _entries.erase(found);
        save();
    }

    // Forgets the entries in memory; the file stays.
    void clear() { _entries.clear(); }

private:
    std::string _path;
    std::string _loadFailure;
    std::vector<Entry> _entries;
};

}  // namespace orvane::scan
