/*
 * Reads the engine's plug-in records, prints them, and builds a chain of one instrument followed
 * by effects. Names are resolved to pointers into one vector of records, which must stay unchanged
 * while the chain is in use. Adding starts only when every name has resolved, and the outputs are
 * looked at only after every plug-in has been added.
 */
#include "PluginChain.h"

#include <strings.h>

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "EngineCalls.h"
#include "Options.h"
#include "PluginOutputs.h"

namespace orvane::example {

namespace {

// A text field of the engine's records, which need not end in a zero.
std::string fieldText(const char* field, size_t size)
{
    // strnlen stops at the first zero or at the end of the field, so a completely filled field is
    // not read beyond its size.
    return std::string(field, strnlen(field, size));
}

std::string nameOf(const OVPluginRecord& record)
{
    return fieldText(record.name, sizeof record.name);
}

// The plug-in named name (its own name, else its file name), case ignored.
const OVPluginRecord* findPlugin(const std::vector<OVPluginRecord>& records, const std::string& name)
{
    // Own names are searched through the whole list before file names, so an own name late in the
    // list still wins over an earlier file name. Among equal names the first record is taken.
    for (const OVPluginRecord& r : records)
        if (strcasecmp(name.c_str(), nameOf(r).c_str()) == 0)
            return &r;
    for (const OVPluginRecord& r : records)
        if (strcasecmp(name.c_str(), fieldText(r.fileName, sizeof r.fileName).c_str()) == 0)
            return &r;
    return nullptr;
}

// The plug-in named name when it is of the kind wanted; nullptr with the reason on stderr.
const OVPluginRecord* findOfKind(const std::vector<OVPluginRecord>& records, const std::string& name,
                                 bool instrument)
{
    const OVPluginRecord* record = findPlugin(records, name);
    if (record == nullptr) {
        std::fprintf(stderr, "no VST plug-in named %s (see --list-plugins)\n", name.c_str());
        return nullptr;
    }
    // The message names the opposite of what was wanted: an instrument given as an effect is
    // reported as "an instrument, not an effect".
    if ((record->isInstrument != 0) != instrument) {
        std::fprintf(stderr, "%s is an %s, not an %s (see --list-plugins)\n", nameOf(*record).c_str(),
                     instrument ? "effect" : "instrument", instrument ? "instrument" : "effect");
        return nullptr;
    }
    return record;
}

}  // namespace

std::vector<OVPluginRecord> scannedPlugins()
{
    int count = 0;
    // The first call passes no buffer and only learns the count; the second fills a buffer of that
    // size. A failure of either gives an empty list.
    if (call(kOV_Engine_VST_List, nullptr, &count) != 0 || count <= 0)
        return {};
    std::vector<OVPluginRecord> records(static_cast<size_t>(count));
    if (call(kOV_Engine_VST_List, records.data(), &count, count) != 0)
        return {};
    // The second answer may differ from the first. With room for 10 records, an answer of 12 is
    // held to 10, and an answer of 8 drops the two unfilled ones.
    records.resize(static_cast<size_t>(std::clamp<int>(count, 0, static_cast<int>(records.size()))));
    return records;
}

void listPlugins(const std::vector<OVPluginRecord>& records)
{
    // The starting widths are the lengths of the headings "name" and "vendor", so the columns stay
    // aligned even when all entries are shorter.
    int nameWidth = 4, vendorWidth = 6;
    for (const OVPluginRecord& r : records) {
        nameWidth = std::max(nameWidth, static_cast<int>(nameOf(r).size()));
        vendorWidth = std::max(vendorWidth, static_cast<int>(fieldText(r.vendor, sizeof r.vendor).size()));
    }
    std::printf("%zu VST plug-ins:\n", records.size());
    std::printf("  %-*s  %-10s  %-11s  %-*s  %s\n", nameWidth, "name", "kind", "id", vendorWidth, "vendor", "file");
    for (const OVPluginRecord& r : records)
        std::printf("  %-*s  %-10s  %-11d  %-*s  %s\n", nameWidth, nameOf(r).c_str(),
                    r.isInstrument ? "instrument" : "effect", static_cast<int>(r.idB), vendorWidth,
                    fieldText(r.vendor, sizeof r.vendor).c_str(), fieldText(r.fileName, sizeof r.fileName).c_str());
}

bool addPluginChain(const Options& options, int slot, const std::string& engineFolder)
{
    const std::vector<OVPluginRecord> records = scannedPlugins();
    // A failed lookup leaves a nullptr in the chain instead of returning at once, so each wrong
    // name gets its own message before the engine is changed.
    std::vector<const OVPluginRecord*> chain{findOfKind(records, options.instrument, true)};
    for (const std::string& effect : options.effects)
        chain.push_back(findOfKind(records, effect, false));
    if (std::find(chain.begin(), chain.end(), nullptr) != chain.end())
        return false;

    std::string playing;
    for (size_t position = 0; position < chain.size(); ++position) {
        const OVPluginRecord& plugin = *chain[position];
        OVPluginUniqueID id{plugin.idA, plugin.idB};
        // Position 0 is the instrument, so effects count from one less: the effect at chain
        // position 1 goes to insert 0.
        const int added = position == 0
                              ? call(kOV_Engine_Instrument_Add, &id, nullptr, slot)
                              : call(kOV_Engine_Effect_Add, &id, nullptr, slot, static_cast<int>(position - 1));
        // The first refusal ends the loop; plug-ins added before it are not taken out here.
        if (added != 0) {
            std::fprintf(stderr, "%s could not be added: %s\n", nameOf(plugin).c_str(), lastError().c_str());
            return false;
        }
        playing += (position == 0 ? "" : " into ") + nameOf(plugin);
    }
    std::printf("playing %s\n", playing.c_str());
    // The graph puts a plug-in's even outputs on the left and its odd ones on the right.
    for (size_t position = 0; position < chain.size(); ++position) {
        const OVPluginRecord* plugin = chain[position];
        // Only earlier positions are searched, so an effect used twice is reported once. Comparing
        // pointers is enough because equal names resolve to the same record.
        const bool named = std::find(chain.begin(), chain.begin() + static_cast<long>(position), plugin) !=
                           chain.begin() + static_cast<long>(position);
        // An unknown count is -1 and prints nothing.
        if (!named && vstOutputCount(engineFolder, plugin->idB) == 1)
            std::printf("%s has one output: heard on the left only\n", nameOf(*plugin).c_str());
    }
    return true;
}

}  // namespace orvane::example
