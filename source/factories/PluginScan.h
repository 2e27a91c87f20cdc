#pragma once

#include <exception>
#include <optional>
#include <string>
#include <vector>

#include "OrvaneEngine.h"
#include "OrvaneEngineManager.h"
#include "factories/CrashGuard.h"

namespace orvane::scan {

// The scan machinery that VST plug-ins and Audio Units share: the comparison of what is installed
// with what the caches know, and the one scan loop that probes candidates behind the crash guard
// and reports begin, progress and end to the host (callback codes 5, 6 and 7 with the format's
// plug-in API).
//
// A format plugs in with a struct that names its types and answers the loop's questions:
//
//   struct MyScanFormat {
//       using Candidate = ...;    // what discovery lists (a path, a component description)
//       using Record = ...;       // what a probe yields (VSTInfo, AUInfo)
//       using GuardFormat = ...;  // the record format of the crash-guard entries (CrashGuard.h)
//       static constexpr ScanRules rules{...};
//
//       std::string describe(const Candidate&);             // the progress text
//       void beforeGuard(const Candidate&);                  // runs first for every candidate
//       std::optional<GuardFormat::Record> guardEntry(const Candidate&);  // nullopt: no entry
//       void probe(const Candidate&, int index, int total, std::vector<Record>&);  // may throw
//       void accept(const Candidate&, Record&&);             // keep one record (tables, cache line)
//       void probeFailed(const Candidate&, const std::exception* error);  // null: not a std::exception
//       void notGuarded(const Candidate&);  // its guard entry could not be saved: it is not probed
//   };
//
// The scan that left candidates unprobed for want of a guard logs one E line with their count and
// what is wrong with the engine folder (PluginScan.cpp); the opcodes that scan tell the host.
//
// and, for the comparison, a struct with
//
//       CandidateState compare(const Candidate&);            // against the caches
//       Removal removalFor(const Candidate&);                // what a changed candidate removes
//       void appendVanished(std::vector<Removal>&);          // known items nothing installed matches
//
// The file names, line formats and tables stay each format's own (ScanRecordFile.h, CrashGuard.h).
//
// Threads: both run synchronously on the thread that constructs or rescans a factory (the host's
// thread); no lock. The host callback is called on that thread.

struct ScanRules {
    OV_PLUGIN_API api;
    // Begin and end events also for an empty candidate list.
    bool eventsWhenEmpty;
    // True: the loop reports progress for every candidate, with its position in the list, before
    // anything else happens to it. False: the probe reports its own progress; the index it is
    // handed counts the candidates probed so far, from 1, and a guarded candidate gets no report.
    bool progressForEveryCandidate;
    // True: a probe that returns normally clears the guard entry. False: only one that yielded at
    // least one record does; a candidate that yields nothing stays guarded.
    bool releaseGuardWithoutRecords;
};

// What is wrong with the engine folder when a crash guard cannot be saved there: "no engine
// folder: " and why there is none, or "the engine folder cannot be written: " and its path.
std::string engineFolderProblem();
// The E line of a scan that left notProbed of its total candidates unprobed for want of a guard.
void logCandidatesNotProbed(OV_PLUGIN_API api, int notProbed, int total);
// The last-error text for the candidates of each format not probed for want of a guard (at least
// one count above 0): the counts first, then engineFolderProblem().
std::string candidatesNotProbedText(int vstNotProbed, int auNotProbed);

// One scan of the candidates, in list order. A candidate whose guard entry cannot be saved (the
// engine has no folder, or the folder cannot be written) is not probed: a plug-in that crashed
// would crash every later scan. The format notes it and leaves it unknown, so that a later scan
// takes it as new; the scan logs one E line for all of them. Answers how many were not probed so.
template <class ScanFormat>
int runPluginScan(ScanFormat& format, const std::vector<typename ScanFormat::Candidate>& candidates,
                  CrashGuard<typename ScanFormat::GuardFormat>& guard)
{
    constexpr ScanRules rules = ScanFormat::rules;
    if (candidates.empty() && !rules.eventsWhenEmpty)
        return 0;
    EngineManager* engine = EngineManager::getInstance();
    const int total = static_cast<int>(candidates.size());
    engine->beginPluginScan(rules.api);
    int probed = 0;
    int notGuarded = 0;
    for (int position = 1; position <= total; ++position) {
        const typename ScanFormat::Candidate& candidate = candidates[static_cast<std::size_t>(position - 1)];
        if (rules.progressForEveryCandidate)
            engine->progressPluginScan(rules.api, position, total, format.describe(candidate));
        format.beforeGuard(candidate);
        if (auto entry = format.guardEntry(candidate)) {
            if (guard.contains(*entry))
                continue;
            if (!guard.add(*entry)) {
                format.notGuarded(candidate);
                ++notGuarded;
                continue;
            }
        }

        std::vector<typename ScanFormat::Record> records;
        const int index = rules.progressForEveryCandidate ? position : ++probed;
        try {
            format.probe(candidate, index, total, records);
        } catch (const std::exception& error) {
            format.probeFailed(candidate, &error);
            continue;
        } catch (...) {
            format.probeFailed(candidate, nullptr);
            continue;
        }
        // The entry is built anew: a candidate whose status changed meanwhile keeps its old one.
        if (rules.releaseGuardWithoutRecords || !records.empty())
            if (auto entry = format.guardEntry(candidate))
                guard.remove(*entry);
        for (typename ScanFormat::Record& record : records)
            format.accept(candidate, std::move(record));
    }
    engine->endPluginScan(rules.api);
    if (notGuarded > 0)
        logCandidatesNotProbed(rules.api, notGuarded, total);
    return notGuarded;
}

enum class CandidateState { New, Changed, Unchanged };

template <class Candidate, class Removal>
struct ScanDifferences {
    std::vector<Candidate> added;  // new and changed candidates, in candidate order
    std::vector<Removal> removed;  // changed candidates in candidate order, then what vanished
};

// Compares the installed candidates with the caches.
template <class CompareFormat, class Candidate, class Removal>
void compareWithCaches(CompareFormat& format, const std::vector<Candidate>& candidates,
                       ScanDifferences<Candidate, Removal>& differences)
{
    for (const Candidate& candidate : candidates) {
        switch (format.compare(candidate)) {
        case CandidateState::New:
            differences.added.push_back(candidate);
            break;
        case CandidateState::Changed:
            differences.removed.push_back(format.removalFor(candidate));
            differences.added.push_back(candidate);
            break;
        case CandidateState::Unchanged:
            break;
        }
    }
    format.appendVanished(differences.removed);
}

}  // namespace orvane::scan
