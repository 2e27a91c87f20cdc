/*
 * Builds AUFactory objects over a scratch component folder and compares what they list with the
 * cache file, the filter file, the log and the recorded scan events. The scan runs in the
 * constructor, so a factory built later in a test starts from the files an earlier one left in the
 * engine folder. Passing true asks for a rescan, which probes cached components again. The
 * recorded events are shared by the factories of a test and are cleared before a scan that is to
 * be judged alone. Tests with a component that aborts fork first, so that a crash ends a child
 * process and not the test run.
 */
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "factories/AUTestFixture.h"
#include "support/HeldScanLock.h"
#include "support/LastError.h"

using orvane::AUFactory;
using orvane::AUInfo;
using orvane::ModuleInfo;
using orvane::test::ScanEvent;
using orvane::test::scanEvents;

namespace {

// The text must hold at least four characters, because they are indexed without a length check;
// whatever follows them is ignored.
uint32_t code(const char* text) { return OV_FOUR_CC(text[0], text[1], text[2], text[3]); }

// Gives an empty string for a file that cannot be opened. Binary mode keeps the bytes as they are,
// so two results can be compared for an unchanged file.
std::string fileText(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// Loading a library maps it into the process, and Linux lists the mapping with its path in this
// file. A line that contains the folder therefore means component code was loaded from it.
bool anyCodeMappedFrom(const std::string& folder)
{
    std::ifstream maps("/proc/self/maps");
    for (std::string line; std::getline(maps, line);)
        if (line.find(folder) != std::string::npos)
            return true;
    return false;
}

// The names come in the iteration order of auInfos(), which is not the order of probing, so tests
// can compare whole lists.
std::vector<std::string> names(const AUFactory& factory)
{
    std::vector<std::string> result;
    for (const auto& [key, info] : factory.auInfos())
        result.push_back(info.name);
    return result;
}

// The cache and filter files hold four-character codes as decimal numbers, so expected lines are
// built with this.
std::string num(const char* text) { return std::to_string(code(text)); }

// The order is type, maker, subtype. A filter line starts with the maker instead, so the two
// cannot be built from one another by swapping the separator.
std::string moduleId(const char* type, const char* maker, const char* subtype)
{
    return num(type) + "_" + num(maker) + "_" + num(subtype);
}

// The parameter hides the function code() in here: it is a host event code, not a four-character
// one.
int countOf(const std::vector<ScanEvent>& events, int code)
{
    return static_cast<int>(std::count_if(events.begin(), events.end(), [code](const ScanEvent& e) { return e.code == code; }));
}

// Adds nothing to the fixture; it gives these tests their suite name.
class AUFactoryTest : public orvane::test::AUFactoryFixture {};

}  // namespace

TEST_F(AUFactoryTest, AFirstScanProbesEveryComponentAndAnUnchangedSecondOneNone)
{
    components.install("SineSynth");
    components.install("GainEffect");
    components.install("MidiGate");
    components.install("NullFactory");
    {
        // The inner scope ends this factory before the second one is built, so the second can
        // learn of the first scan just from the files.
        AUFactory factory(false);
        EXPECT_TRUE(log.contains('I', "pre-reset AU cache"));
        EXPECT_EQ(names(factory), (std::vector<std::string>{"Gain Effect", "MIDI Gate", "Sine Synth"}));
        // Effects first, then instruments, then music effects; the progress counts probes.
        EXPECT_EQ(scanEvents(), (std::vector<ScanEvent>{{kOV_Host_PluginScan_Begin, 1, 0, 0, ""},
                                                       {kOV_Host_PluginScan_Progress, 1, 1, 4, "Gain Effect"},
                                                       {kOV_Host_PluginScan_Progress, 1, 2, 4, "Null Factory"},
                                                       {kOV_Host_PluginScan_Progress, 1, 3, 4, "Sine Synth"},
                                                       {kOV_Host_PluginScan_Progress, 1, 4, 4, "MIDI Gate"},
                                                       {kOV_Host_PluginScan_End, 1, 0, 0, ""}}));
        // The component that yielded nothing stays guarded.
        EXPECT_EQ(lines(filterFile()), (std::vector<std::string>{num("Orvn") + ";" + num("aufx") + ";" + num("Null") + ";65536;Orvane"}));
        // Four components were probed but three lines are cached: the one without a result is
        // recorded in the filter alone.
        EXPECT_EQ(lines(cacheFile()).size(), 3u);
        EXPECT_EQ(factory.listModules(),
                  (std::vector<ModuleInfo>{{moduleId("aufx", "Orvn", "Gain"), "Gain Effect"},
                                           {moduleId("aumf", "Orvn", "Gate"), "MIDI Gate"},
                                           {moduleId("aumu", "Orvn", "Sine"), "Sine Synth"}}));
    }
    // Both the text and the events are reset points: what is compared below belongs to the second
    // scan.
    const std::string cache = fileText(cacheFile());
    scanEvents().clear();
    AUFactory factory(false);
    EXPECT_EQ(names(factory), (std::vector<std::string>{"Gain Effect", "MIDI Gate", "Sine Synth"}));
    // The guarded component is listed to add each time, and skipped.
    EXPECT_TRUE(log.contains('I', "update AU cache, toAdd: 1"));
    // Begin and End still come, because the guarded component makes the list of candidates
    // non-empty. It is skipped before its probe, so no progress is reported.
    EXPECT_EQ(scanEvents(), (std::vector<ScanEvent>{{kOV_Host_PluginScan_Begin, 1, 0, 0, ""},
                                                   {kOV_Host_PluginScan_End, 1, 0, 0, ""}}));
    EXPECT_EQ(fileText(cacheFile()), cache);
}

// The cache is written by hand because a scan in this process could leave component code mapped,
// and the last check would then say nothing about the cached scan.
TEST_F(AUFactoryTest, ACachedScanOfUnchangedComponentsLoadsNoComponentCode)
{
    components.install("SineSynth");
    components.install("GainEffect");
    // The cache as a scan in another process left it.
    std::ofstream(cacheFile()) << num("Sine") + ";65536;" + num("Orvn") + ";" + num("aumu") + ";" + num("Sine") +
                                      ";0;2;AU Music Devices;Orvane;Sine Synth;0\n" +
                                      num("Gain") + ";65536;" + num("Orvn") + ";" + num("aufx") + ";" + num("Gain") +
                                      ";2;2;AU Effects;Orvane;Gain Effect;0\n";
    // Taken before the factory is built: a rewrite with the same content would go unnoticed in a
    // text comparison but would move this time.
    const auto modified = std::filesystem::last_write_time(cacheFile());
    AUFactory factory(false);
    EXPECT_EQ(names(factory), (std::vector<std::string>{"Gain Effect", "Sine Synth"}));
    // With no candidate at all, not even Begin and End are sent.
    EXPECT_TRUE(scanEvents().empty());
    EXPECT_FALSE(log.contains('I', "Saving AU Cache"));
    EXPECT_EQ(std::filesystem::last_write_time(cacheFile()), modified);
    EXPECT_FALSE(anyCodeMappedFrom(components.path()));
}

TEST_F(AUFactoryTest, ChangedAndRemovedComponentsUpdateTheCache)
{
    components.install("WildcardChannels");
    components.install("GainEffect");
    { AUFactory first(false); }
    // Replacing one cached line by another must bring the count back to this number.
    const std::size_t before = lines(cacheFile()).size();

    // A new version under the same maker name is probed again; under another maker name it is not.
    components.setManifestInteger("GainEffect.component", 0, "version", 2);
    // The version alone would call for a new probe. The next line also changes the maker, the part
    // of the name before the colon, and that keeps the cached record with version 0x10000 in use.
    components.setManifestInteger("WildcardChannels.component", 0, "version", 5);
    components.setManifestText("WildcardChannels.component", 0, "name", "Someone Else: w-11 aufx");
    scanEvents().clear();
    {
        AUFactory factory(false);
        EXPECT_TRUE(log.contains('I', "update AU cache, toRemove: 1"));
        EXPECT_EQ(countOf(scanEvents(), kOV_Host_PluginScan_Progress), 1);
        // Index 0 is the Begin event, so index 1 is the single progress event.
        EXPECT_EQ(scanEvents()[1].text, "Gain Effect");
        bool gainVersion2 = false, wildOld = false;
        for (const auto& [key, info] : factory.auInfos()) {
            gainVersion2 = gainVersion2 || (info.subType == code("Gain") && info.version == 2);
            wildOld = wildOld || (info.subType == code("w-11") && info.version == 0x10000 && info.manufacturerName == "Orvane Wild");
        }
        EXPECT_TRUE(gainVersion2);
        EXPECT_TRUE(wildOld);
        EXPECT_EQ(lines(cacheFile()).size(), before);
    }

    // The instrument with two configurations goes with both lines.
    components.setManifestText("WildcardChannels.component", 10, "subtype", "gone");
    // The renamed component had two cached records, one for each output configuration. Both are
    // removed, hence the count of 2 in the log.
    AUFactory factory(false);
    EXPECT_TRUE(log.contains('I', "update AU cache, toRemove: 2"));
    for (const auto& [key, info] : factory.auInfos())
        EXPECT_NE(info.subType, code("w0-2"));
}

TEST_F(AUFactoryTest, ARescanRespectsTheFilterAndNoEngineFolderProbesNothing)
{
    components.install("NullFactory");
    components.install("GainEffect");
    { AUFactory first(false); }
    // The rescan below proves something about the filter just when the first scan has put the
    // component without a result there.
    ASSERT_EQ(lines(filterFile()).size(), 1u);
    scanEvents().clear();
    {
        // Gain Effect is already cached, so the one progress event shows that a rescan probes it
        // again, while the filtered component is still left out.
        AUFactory rescan(true);
        EXPECT_EQ(countOf(scanEvents(), kOV_Host_PluginScan_Progress), 1);
        EXPECT_EQ(names(rescan), (std::vector<std::string>{"Gain Effect"}));
    }

    // Takes the engine folder away, so the next factory has a place for neither cache nor filter.
    orvane::EngineManager::deleteInstance();
    AUFactory homeless(false);
    EXPECT_TRUE(log.contains('E', "AU cache app support path failed!!"));
    EXPECT_TRUE(homeless.cachePath().empty());
    EXPECT_TRUE(names(homeless).empty());
    EXPECT_TRUE(log.contains('I', "AU not scanned, its crash guard could not be saved: Orvn - aufx - Gain"));
    // Both components count, since without a filter file the one guarded earlier is an ordinary
    // candidate again.
    EXPECT_EQ(homeless.candidatesNotProbed(), 2);
    const std::vector<std::string> errors = log.messages('E');
    // Stops the test before end() - 2 could point in front of the first message.
    ASSERT_GE(errors.size(), 2u);
    EXPECT_EQ(std::vector<std::string>(errors.end() - 2, errors.end()),
              (std::vector<std::string>{"AU cache app support path failed!!",
                                        "AU scan: 2 of 2 candidates not probed, no crash guard can be saved; no "
                                        "engine folder: none was made"}))
        << "one line for the scan, none for each component";
}

// While another process's scan holds the engine folder past the wait, the scan lists what the
// cache holds and neither probes nor writes; once the lock is free the next scan catches up.
TEST_F(AUFactoryTest, AScanThatCannotLockTheFolderListsTheCacheAndWritesNothing)
{
    components.install("GainEffect");
    { AUFactory first(false); }
    components.install("SineSynth");
    const std::string cache = fileText(cacheFile());
    {
        orvane::test::HeldScanLock other(folder);
        // If the lock were not held here, the next factory would scan normally and the checks
        // would fail for the wrong reason.
        ASSERT_TRUE(other.held());
        scanEvents().clear();
        // The short wait keeps the test quick and returns as "50 ms" in the expected message.
        AUFactory locked(false, std::chrono::milliseconds(50));
        EXPECT_TRUE(scanEvents().empty());
        // Sine Synth was installed after the first scan, so the cache does not know it yet.
        EXPECT_EQ(names(locked), std::vector<std::string>{"Gain Effect"});
        EXPECT_EQ(locked.listModules().size(), 1u);
    }
    EXPECT_EQ(fileText(cacheFile()), cache);
    const std::string text = "AU scan: another process's scan held the engine folder for 50 ms; the cached "
                             "plug-ins are listed, none is probed: " + folder;
    EXPECT_TRUE(log.contains('E', text));
    EXPECT_EQ(orvane::test::takeLastError(), text);

    // The lock was released at the end of the scope above, so this scan can probe and write.
    AUFactory next(false);
    EXPECT_EQ(names(next), (std::vector<std::string>{"Gain Effect", "Sine Synth"}));
}

// Without a crash guard a component that takes the process down is not probed, nor any other.
TEST_F(AUFactoryTest, WithoutAnEngineFolderAComponentThatAbortsIsNotProbed)
{
    components.install("AbortOnOpen", "ZAbort.component");
    components.install("GainEffect");
    orvane::EngineManager::deleteInstance();
    // Empties the output buffers before the fork; otherwise the child would hold a copy of pending
    // text and could write it a second time.
    std::fflush(nullptr);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        AUFactory factory(false);
        // _exit leaves without running the exit handlers and static destructors the child
        // inherited. The code is 0 for an empty list and 1 if something was listed.
        _exit(factory.auInfos().empty() ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    // An abort in the child ends it by a signal, which makes this false. The exit code below has a
    // meaning just after a normal exit.
    ASSERT_TRUE(WIFEXITED(status)) << "the aborting component was probed";
    EXPECT_EQ(WEXITSTATUS(status), 0);
}

TEST_F(AUFactoryTest, TheHostListOffersADualComponentOnceAsAnEffectAndKnowsItsMusicEffects)
{
    components.install("MidiGate");
    components.install("GainEffect", "DualEffect.component");
    // Gives the effect the same maker and subtype as the music effect MidiGate, so that the two
    // differ in type alone.
    components.setManifestText("DualEffect.component", 0, "subtype", "Gate");
    components.install("MidiGate", "HighMaker.component");
    // A maker code with the top bit set becomes negative as int32_t. It checks that the lookup and
    // the list agree on such codes.
    components.setManifestInteger("HighMaker.component", 0, "manufacturer", 0xC0000001LL);
    AUFactory factory(false);
    // The same question is answered with true further down: isMusicEffect knows its answer after
    // listAUInfos has run.
    EXPECT_FALSE(factory.isMusicEffect(static_cast<int32_t>(0xC0000001u), static_cast<int32_t>(code("Gate"))));
    std::vector<AUInfo> infos;
    factory.listAUInfos(infos);
    // Three components give two entries, because the pair with equal maker and subtype is merged
    // into its effect.
    ASSERT_EQ(infos.size(), 2u);
    EXPECT_EQ(infos[0].type, AUFactory::kTypeEffect);
    EXPECT_EQ(infos[1].type, AUFactory::kTypeMusicEffect);
    EXPECT_EQ(infos[1].manufacturer, 0xC0000001u);
    EXPECT_FALSE(factory.isMusicEffect(static_cast<int32_t>(code("Orvn")), static_cast<int32_t>(code("Gate"))));
    EXPECT_TRUE(factory.isMusicEffect(static_cast<int32_t>(0xC0000001u), static_cast<int32_t>(code("Gate"))));
    // The list is appended to and not cleared: 2 entries from the first call and 2 from this one
    // make 4.
    factory.listAUInfos(infos);
    EXPECT_EQ(infos.size(), 4u);
}

TEST_F(AUFactoryTest, ConfigurationsOfOneComponentShareTheirIdWithDisplayNamesOfTheirOwn)
{
    components.install("WildcardChannels");
    AUFactory factory(false);
    std::vector<ModuleInfo> same;
    // The id carries no channel counts, so both configurations match it and are told apart by
    // name.
    for (const ModuleInfo& module : factory.listModules())
        if (module.id == moduleId("aumu", "OrvW", "w0-2"))
            same.push_back(module);
    ASSERT_EQ(same.size(), 2u);
    EXPECT_EQ(same[0].name, "w0-2 aumu  1 outs");
    EXPECT_EQ(same[1].name, "w0-2 aumu  2 outs");

    AUInfo info;
    info.name = "Synth";
    info.multiConfig = true;
    info.numInputs = 2;
    info.numOutputs = 12;
    // The counts are padded to two places: 2 is written with a leading blank, 12 fills its field.
    // Without multiConfig the name stays bare.
    EXPECT_EQ(AUFactory::displayName(info), "Synth  2 ins 12 outs");
    info.multiConfig = false;
    EXPECT_EQ(AUFactory::displayName(info), "Synth");

    EXPECT_EQ(factory.newInstance(nullptr, moduleId("aumu", "OrvW", "w0-3")), nullptr);
    // One trailing blank is enough to find nothing, so the id has to match in full.
    EXPECT_EQ(factory.newInstance(nullptr, moduleId("aumu", "OrvW", "w0-2") + " "), nullptr);
    // Empties the lists in memory; the cache file stays for the next scan.
    factory.clear();
    EXPECT_TRUE(factory.listModules().empty());
    EXPECT_TRUE(factory.auInfos().empty());
    EXPECT_FALSE(lines(cacheFile()).empty());
}

TEST_F(AUFactoryTest, AComponentThatTakesTheProcessDownIsGuardedAgainstByLaterScans)
{
    components.install("GainEffect");
    components.install("AbortOnOpen", "ZAbort.component");
    components.install("SineSynth");
    std::fflush(nullptr);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        AUFactory factory(false);
        // Reached just when the abort did not happen; the parent then sees a normal exit and fails
        // at WIFSIGNALED.
        _exit(0);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFSIGNALED(status));
    EXPECT_EQ(WTERMSIG(status), SIGABRT);
    // What was probed before the crash is kept, and the crashing component is in the filter.
    EXPECT_EQ(lines(cacheFile()).size(), 1u);
    // Gain Effect was probed before the crash and has no line here, so its guard was taken back
    // when its probe returned.
    EXPECT_EQ(lines(filterFile()), (std::vector<std::string>{num("Orvn") + ";" + num("aufx") + ";" + num("Abrt") + ";65536;Orvane"}));

    scanEvents().clear();
    AUFactory factory(false);
    EXPECT_EQ(names(factory), (std::vector<std::string>{"Gain Effect", "Sine Synth"}));
    // Gain Effect comes from the cache and the aborting component is skipped, which leaves Sine
    // Synth as the one probe.
    EXPECT_EQ(countOf(scanEvents(), kOV_Host_PluginScan_Progress), 1);
    EXPECT_EQ(lines(filterFile()).size(), 1u);
}

TEST_F(AUFactoryTest, AComponentInstalledInTwoBundlesIsProbedAndListedOnce)
{
    components.install("GainEffect");
    components.install("GainEffect", "GainEffectCopy.component");
    // The two bundles declare the same codes, so they make one candidate. A second probe would
    // show as a second progress event.
    AUFactory factory(false);
    EXPECT_EQ(names(factory), (std::vector<std::string>{"Gain Effect"}));
    EXPECT_EQ(countOf(scanEvents(), kOV_Host_PluginScan_Progress), 1);
    EXPECT_EQ(lines(cacheFile()).size(), 1u);
    EXPECT_EQ(factory.listModules().size(), 1u);
}
