/*
 * Runs VSTFactory scans against scratch folders and checks what each leaves behind: records, host
 * events, log text and three text files. The constructor does the scanning, so a test arranges
 * plug-ins and cache files, constructs a factory and then inspects it. State passes from one
 * factory to the next through the scan cache, the file list and the filter in the engine folder,
 * which is why many tests scan twice. The engine manager and the event list are shared by the
 * whole process, so the fixture resets them around each test. Scans that may crash, or must not
 * map plug-ins here, run in a forked child.
 */
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "OrvaneEngineManager.h"
#include "factories/ScanRecordFile.h"
#include "factories/VSTFactory.h"
#include "factories/VSTScanRecords.h"
#include "support/HeldScanLock.h"
#include "support/LastError.h"
#include "support/PluginFolder.h"
#include "support/ScanEvents.h"
#include "support/ScopedLog.h"
#include "support/TestContext.h"
#include "support/TestVSTPlugins.h"
#include "modules/Module.h"

namespace orvane {
namespace {

using test::fileText;

using test::ScanEvent;
using test::recordScanEvent;
using test::scanEvents;

// Keeps the order in which the events arrived. A path in the result means the scan took up that
// candidate, not that it loaded it: a filtered or unguarded plug-in is listed here too, so tests
// pair this with recordOf or isMapped.
std::vector<std::string> progressTexts()
{
    std::vector<std::string> texts;
    for (const ScanEvent& event : scanEvents())
        if (event.code == kOV_Host_PluginScan_Progress)
            texts.push_back(event.text);
    return texts;
}

// Reads through the same reader the scan code provides, so a test sees a file divided into records
// as that reader divides it.
std::vector<std::string> lines(const std::string& path)
{
    std::vector<std::string> all;
    scan::readLines(path, [&](const scan::RecordLine& line) { all.push_back(line.text); });
    return all;
}

// A factory over a scratch plug-in folder, with the engine folder set and the scan events kept.
class VSTFactoryScan : public testing::Test {
protected:
    void SetUp() override
    {
        scanEvents().clear();
        EngineManager* engine = EngineManager::getInstance();
        // The folder must be set before a factory is constructed, because the constructor already
        // needs it for its caches and crash guard.
        engine->opcode(kOV_Engine_UserFolder_Set, const_cast<char*>(engineDir.path().c_str()), nullptr, 0, 0, 0, 0);
        engine->setHostCallback(&recordScanEvent, nullptr);
    }
    // Dropping the instance takes the folder and callback with it, so the next test starts from a
    // fresh manager.
    void TearDown() override { EngineManager::deleteInstance(); }

    // Clears the events first, so scanEvents() and progressTexts() describe the latest scan alone.
    // Callers that ignore the result destroy the factory at once; what then remains of the scan is
    // its files and events.
    std::unique_ptr<VSTFactory> scan(bool rescan = false)
    {
        scanEvents().clear();
        return std::make_unique<VSTFactory>(rescan);
    }

    // One record per line, with the path first and the fields separated by semicolons.
    std::string cachePath() const { return engineDir.path() + "/vst_x64.cache"; }
    // One line per known candidate, path:size:time, including candidates that gave no record. A
    // later scan compares these numbers with the file to decide whether it is new.
    std::string fileListPath() const { return engineDir.path() + "/vstfilelist_x64.cache"; }
    // Uses the same path:size:time form. An entry is present while its plug-in is being probed and
    // is left behind if the probe crashes or throws, which bars that plug-in until its size or
    // time changes.
    std::string filterPath() const { return engineDir.path() + "/vst_filter_x64.cache"; }

    // Declared first, so it is constructed before the two folders and destroyed after them.
    test::ScopedLog log;
    test::ScratchDir engineDir;
    test::PluginFolder plugins;
};

// Gives the records as the cache would spell them, in the order of listVSTInfos, so factories can
// be compared with each other and with the file as plain text.
std::vector<std::string> recordLines(const VSTFactory& factory)
{
    std::vector<VSTInfo> infos;
    factory.listVSTInfos(infos);
    std::vector<std::string> text;
    for (const VSTInfo& info : infos)
        text.push_back(VSTInfoLineFormat::format(info));
    return text;
}

// The pointer refers into the factory's own container and is valid only while that factory lives.
// A path can hold several records, as a shell plug-in does; this returns just one of them.
const VSTInfo* recordOf(const VSTFactory& factory, const std::string& path)
{
    auto found = factory.vstInfos().find(path);
    return found == factory.vstInfos().end() ? nullptr : &found->second;
}

TEST_F(VSTFactoryScan, FirstScanProbesEveryCandidateAndTheNextFindsEverythingKnown)
{
    const std::string kars = plugins.installDebian("Kars-vst.so");
    // The second argument places the file below the root; its folder part, Brand/Fx, must come
    // back as the record's subFolder.
    const std::string crush = plugins.installDebian("MaBitcrush-vst.so", "Brand/Fx/MaBitcrush-vst.so");
    const std::string readme = plugins.write("readme.txt", "not a plug-in");

    std::unique_ptr<VSTFactory> first = scan();
    // Code 5 begins the scan, 6 reports a candidate with its position and the total, and 7 ends
    // it. The text file counts as a candidate, hence a total of 3. Brand/Fx/MaBitcrush-vst.so
    // comes last although B sorts before K: the files directly in the root come first.
    EXPECT_EQ(scanEvents(), (std::vector<ScanEvent>{{5, 0, 0, 0, ""},
                                                    {6, 0, 1, 3, kars},
                                                    {6, 0, 2, 3, readme},
                                                    {6, 0, 3, 3, crush},
                                                    {7, 0, 0, 0, ""}}));
    const VSTInfo* karsInfo = recordOf(*first, kars);
    ASSERT_NE(karsInfo, nullptr);
    EXPECT_EQ(karsInfo->name, "Kars");
    EXPECT_EQ(karsInfo->uniqueID, 1145795187);
    EXPECT_TRUE(karsInfo->isSynth);
    EXPECT_EQ(karsInfo->subFolder, "");
    const VSTInfo* crushInfo = recordOf(*first, crush);
    ASSERT_NE(crushInfo, nullptr);
    EXPECT_FALSE(crushInfo->isSynth);
    EXPECT_EQ(crushInfo->subFolder, "Brand/Fx");
    // Two records for three candidates: readme.txt was looked at but is no plug-in.
    EXPECT_EQ(first->vstInfos().size(), 2u);

    // The caches hold what the scan found: both records, all three paths, no filter entry.
    std::vector<std::string> cached = lines(cachePath());
    // Sorted so that the order of lines in the file does not matter; recordLines already gives
    // these records in text order.
    std::sort(cached.begin(), cached.end());
    EXPECT_EQ(cached, recordLines(*first));
    std::vector<std::string> listed = lines(fileListPath());
    // The text file is listed as well. Without its line the next scan would take it as new and
    // send events again.
    ASSERT_EQ(listed.size(), 3u);
    EXPECT_EQ(listed[0], kars + ":" + test::fileStatusText(kars));
    // Successful probes leave no guard entry behind.
    EXPECT_EQ(lines(filterPath()), std::vector<std::string>{});

    const std::vector<ModuleInfo> modules = first->listModules();
    ASSERT_EQ(modules.size(), 2u);
    EXPECT_EQ(modules[0].id, "1145795187");
    EXPECT_EQ(modules[0].name, "Kars");
    EXPECT_EQ(modules[1].id, "1145922147");

    // Nothing changed: nothing probed, no event, no file written, no report.
    const std::string cacheBefore = fileText(cachePath());
    const std::string listBefore = fileText(fileListPath());
    // The log keeps growing across scans, so only lines from this index on belong to the second
    // one.
    const std::size_t logBefore = log.lines().size();
    std::unique_ptr<VSTFactory> second = scan();
    EXPECT_TRUE(scanEvents().empty());
    EXPECT_EQ(recordLines(*second), recordLines(*first));
    EXPECT_EQ(second->fileList(), first->fileList());
    EXPECT_EQ(second->listModules().size(), 2u);
    EXPECT_EQ(fileText(cachePath()), cacheBefore);
    EXPECT_EQ(fileText(fileListPath()), listBefore);
    const std::vector<std::string> logAfter = log.lines();
    for (std::size_t i = logBefore; i < logAfter.size(); ++i) {
        EXPECT_EQ(logAfter[i].find("Saving VST"), std::string::npos) << logAfter[i];
        EXPECT_EQ(logAfter[i].find("found"), std::string::npos) << logAfter[i];
    }
}

TEST_F(VSTFactoryScan, AChangedPluginIsProbedAgainAndADeletedOneForgotten)
{
    const std::string kars = plugins.installDebian("Kars-vst.so");
    const std::string crush = plugins.installDebian("MaBitcrush-vst.so");
    scan();

    // Moves the time and leaves the size alone, showing that a different time is enough to make
    // the plug-in new. The untouched one must not appear in the progress events.
    test::shiftModificationTime(kars, 10);
    std::unique_ptr<VSTFactory> touched = scan();
    EXPECT_EQ(progressTexts(), std::vector<std::string>{kars});
    EXPECT_NE(recordOf(*touched, kars), nullptr);
    const FileInfo& known = touched->fileList().at(kars);
    EXPECT_EQ(known.size + ":" + known.modTime, test::fileStatusText(kars));

    // A new size counts as well.
    std::ofstream(crush, std::ios::app | std::ios::binary) << "trailing bytes";
    // The temporary factory dies at the end of the expression, so the pointer may be compared with
    // nullptr but not kept.
    EXPECT_NE(recordOf(*scan(), crush), nullptr);
    EXPECT_EQ(progressTexts(), std::vector<std::string>{crush});

    std::filesystem::remove(crush);
    std::unique_ptr<VSTFactory> after = scan();
    // A deletion leaves nothing to probe, yet the scan still sends begin and end, unlike a scan
    // where nothing changed, which sends no event.
    EXPECT_EQ(scanEvents(), (std::vector<ScanEvent>{{5, 0, 0, 0, ""}, {7, 0, 0, 0, ""}}));
    EXPECT_EQ(recordOf(*after, crush), nullptr);
    // Record, id and file status sit in separate containers, so the deleted plug-in has to vanish
    // from each of them.
    EXPECT_EQ(after->idMap().count(1145922147), 0u);
    EXPECT_EQ(after->fileList().count(crush), 0u);
    EXPECT_EQ(lines(cachePath()), recordLines(*after));
    EXPECT_EQ(lines(fileListPath()), std::vector<std::string>{kars + ":" + test::fileStatusText(kars)});
}

TEST_F(VSTFactoryScan, TheSecondCopyOfAnIDIsRefusedButRemembered)
{
    const std::string first = plugins.installDebian("Kars-vst.so");
    // A second root lets the same plug-in be installed twice under different paths.
    const std::string second = plugins.installDebian("Kars-vst.so", plugins.addRoot() + "/Kars-vst.so");
    std::unique_ptr<VSTFactory> factory = scan();
    // Both copies are taken up, since the id is known only after a probe; the first one found
    // keeps it.
    EXPECT_EQ(progressTexts(), (std::vector<std::string>{first, second}));
    EXPECT_NE(recordOf(*factory, first), nullptr);
    EXPECT_EQ(recordOf(*factory, second), nullptr);
    EXPECT_EQ(factory->idMap().at(1145795187), first);
    // The refused copy stays in the file list, so the scan below finds it known and does not
    // report it again.
    EXPECT_EQ(factory->fileList().count(second), 1u);
    // The blank lines after the heading are the empty place for plug-ins that threw; the
    // duplicates follow it.
    EXPECT_NE(fileText(log.path()).find(":1 VST plugin(s) found\nThese VST problems were encountered:\n\n\n\n"
                                        "Duplicate ID: 1145795187 ( " + second + " )\n\n"),
              std::string::npos);
    scan();
    EXPECT_TRUE(scanEvents().empty());
}

// A damaged cache loses only its bad lines: the plug-ins they held are probed again, the others
// not, and the files are written back clean.
TEST_F(VSTFactoryScan, ADamagedCacheLosesOnlyItsBadLines)
{
    const std::string kars = plugins.installDebian("Kars-vst.so");
    const std::string crush = plugins.installDebian("MaBitcrush-vst.so");
    const std::string verb = plugins.installDebian("MaFreeverb-vst.so");
    std::unique_ptr<VSTFactory> good = scan();
    const std::vector<std::string> records = recordLines(*good);
    const std::string cache = fileText(cachePath());
    const std::string list = fileText(fileListPath());
    ASSERT_EQ(records.size(), 3u);
    const std::string karsLine = VSTInfoLineFormat::format(*recordOf(*good, kars));
    const std::string verbLine = VSTInfoLineFormat::format(*recordOf(*good, verb));
    const std::string crushLine = VSTInfoLineFormat::format(*recordOf(*good, crush));

    // Works on a copy of the text. If the searched part is missing, find gives npos and replace
    // throws std::out_of_range, so a damage that no longer fits the format fails the test instead
    // of leaving the file intact.
    auto replaced = [](std::string text, const std::string& from, const std::string& to) {
        return text.replace(text.find(from), from.size(), to);
    };
    // Holds the content of both files before the scan and the paths that scan must take up again.
    struct Damage {
        const char* what;
        std::string cache;
        std::string list;
        std::vector<std::string> probed;
    };
    // The cuts count back from the end, so they rely on verb's record being the last line. Adding
    // verb.size() + 3 keeps its path and the start of the next field; adding 10 stops within the
    // path. The double rfind drops everything from the last semicolon but one. The id 99999999999
    // exceeds 2147483647, the largest signed 32-bit value. Junk lines belong to no plug-in, so
    // those cases expect no probe.
    const std::vector<Damage> damages = {
        {"scan cache cut inside its last line", cache.substr(0, cache.size() - verbLine.size() + verb.size() + 3), list,
         {verb}},
        {"scan cache cut inside a path", cache.substr(0, cache.size() - verbLine.size() + 10), list, {verb}},
        {"scan-cache line without its last fields",
         replaced(cache, crushLine, crushLine.substr(0, crushLine.rfind(';', crushLine.rfind(';') - 1))), list, {crush}},
        {"over-long scan-cache line", replaced(cache, karsLine, kars + ";" + std::string(20000, 'x')), list, {kars}},
        {"unique ID out of range", replaced(cache, karsLine, replaced(karsLine, ";1145795187;", ";99999999999;")), list,
         {kars}},
        {"file-list size that is no number", cache, replaced(list, crush + ":", crush + ":abc"), {crush}},
        {"file list cut inside its last line", cache, list.substr(0, list.size() - 5), {verb}},
        {"junk lines", cache + "\n;;;\n\x01\x02\xff junk\n", "garbage\n:::\n" + list, {}},
        {"junk in the file list alone", cache, list + "/p.so:1\n", {}},
    };
    // Each round overwrites both files, so no damage carries over into the next.
    for (const Damage& damage : damages) {
        SCOPED_TRACE(damage.what);
        test::writeFileText(cachePath(), damage.cache);
        test::writeFileText(fileListPath(), damage.list);
        std::unique_ptr<VSTFactory> repaired = scan();
        EXPECT_EQ(progressTexts(), damage.probed);
        // Whatever was lost, the repaired set must equal the one from the undamaged scan.
        EXPECT_EQ(recordLines(*repaired), records);
        // Written back clean: the next start finds everything known.
        for (const std::string& line : lines(cachePath()))
            EXPECT_TRUE(VSTInfoLineFormat::parse({line, false})) << line;
        // Three lines in each file also shows that the junk lines were dropped, not copied
        // through.
        EXPECT_EQ(lines(fileListPath()).size(), 3u);
        EXPECT_EQ(lines(cachePath()).size(), 3u);
        scan();
        EXPECT_TRUE(scanEvents().empty());
    }
}

TEST_F(VSTFactoryScan, AFullRescanSkipsWhatTheFilterHolds)
{
    const std::string kars = plugins.installDebian("Kars-vst.so");
    const std::string crush = plugins.installDebian("MaBitcrush-vst.so");
    // Size 1 and time 2 for a path that is not among the candidates, so it can match none of them.
    const std::string stale = "/elsewhere/Gone.so:1:2";
    // The entry for kars must carry its present size and time, since a filter entry counts only
    // while both match.
    test::writeFileText(filterPath(), stale + "\n" + kars + ":" + test::fileStatusText(kars) + "\n");

    std::unique_ptr<VSTFactory> factory = scan(true);
    // kars is reported although it is filtered: progress is sent for a candidate before the filter
    // keeps it from being probed. The missing record below is what shows the skip.
    EXPECT_EQ(progressTexts(), (std::vector<std::string>{kars, crush}));
    EXPECT_EQ(recordOf(*factory, kars), nullptr);
    EXPECT_NE(recordOf(*factory, crush), nullptr);
    // A filtered plug-in still enters the file list, so an ordinary scan treats it as known.
    EXPECT_EQ(factory->fileList().count(kars), 1u);
    EXPECT_EQ(factory->filter().size(), 2u);

    // Once the plug-in changes its entry no longer matches: it is probed, the stale entry stays.
    test::shiftModificationTime(kars, 10);
    factory = scan();
    EXPECT_EQ(progressTexts(), std::vector<std::string>{kars});
    EXPECT_NE(recordOf(*factory, kars), nullptr);
    // Still two lines: the successful probe of kars added no third entry.
    EXPECT_EQ(lines(filterPath()).size(), 2u);
    EXPECT_EQ(lines(filterPath())[0], stale);
}

TEST_F(VSTFactoryScan, AMissingFileListForcesAFullRescan)
{
    const std::string kars = plugins.installDebian("Kars-vst.so");
    scan();
    // The scan cache stays, but without the file list nothing says which files its records were
    // made from, so kars is probed again.
    std::filesystem::remove(fileListPath());
    std::unique_ptr<VSTFactory> factory = scan();
    EXPECT_EQ(progressTexts(), std::vector<std::string>{kars});
    // One record, not two: the fresh result replaces the cached one.
    EXPECT_EQ(lines(cachePath()), recordLines(*factory));

    // An empty folder still sends begin and end and empties both files.
    std::filesystem::remove(kars);
    // Both files hold kars from the scan before, so the empty texts below show that they were
    // really rewritten.
    factory = scan(true);
    EXPECT_EQ(scanEvents(), (std::vector<ScanEvent>{{5, 0, 0, 0, ""}, {7, 0, 0, 0, ""}}));
    EXPECT_EQ(fileText(cachePath()), "");
    EXPECT_EQ(fileText(fileListPath()), "");
}

// Without a folder there is no crash guard, so nothing is probed: a plug-in that crashes would
// take down every start of the host.
TEST_F(VSTFactoryScan, WithoutAnEngineFolderNothingIsProbed)
{
    // SetUp has already given the instance a folder, so it is replaced by a new one. Only the
    // callback is set again, as the events are still needed.
    EngineManager::deleteInstance();
    EngineManager::getInstance()->setHostCallback(&recordScanEvent, nullptr);
    const std::string kars = plugins.installDebian("Kars-vst.so");
    std::unique_ptr<VSTFactory> factory = scan();
    EXPECT_TRUE(log.contains('E', "VST caches location FAILED"));
    // The candidate is reported even though it is then refused for lack of a guard.
    EXPECT_EQ(progressTexts(), std::vector<std::string>{kars});
    EXPECT_TRUE(log.contains('I', "VST plug-in not scanned, its crash guard could not be saved: " + kars));
    EXPECT_EQ(log.messages('E'), (std::vector<std::string>{"VST caches location FAILED",
                                                           "VST scan: 1 of 1 candidates not probed, no crash guard "
                                                           "can be saved; no engine folder: none was made"}));
    EXPECT_EQ(factory->candidatesNotProbed(), 1);
    EXPECT_TRUE(factory->vstInfos().empty());
    // A library mapped into this process would mean that the plug-in had been loaded.
    EXPECT_FALSE(test::isMapped(kars));
    EXPECT_TRUE(std::filesystem::is_empty(engineDir.path()));
}

// A filter file that cannot be written (a folder in its place): the plug-in that would crash is
// not probed, nor any other, and none is remembered, so a later scan takes them as new.
TEST_F(VSTFactoryScan, APluginIsNotProbedWhileItsCrashGuardCannotBeSaved)
{
    const std::string good = test::installTestVST(plugins.root(), "A-synth-id1.so");
    const std::string crasher = test::installTestVST(plugins.root(), "B-abort.so");
    // A directory under this name makes opening the filter for writing fail, while the other two
    // files can still be written.
    std::filesystem::create_directory(filterPath());
    // The child does the scan, so a mistaken probe of the abort plug-in kills only the child and
    // the parent can report it.
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // With a core size limit of 0 the abort leaves no core file.
        const rlimit noCore{0, 0};
        setrlimit(RLIMIT_CORE, &noCore);
        VSTFactory factory(false);
        // _exit skips the parent's exit handlers and buffered output, which the child has copied.
        // Status 0 stands for no record and the harmless plug-in not mapped either.
        _exit(factory.vstInfos().empty() && !test::isMapped(good) ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status)) << "the abort plug-in was probed";
    EXPECT_EQ(WEXITSTATUS(status), 0);
    EXPECT_TRUE(lines(fileListPath()).empty());
    EXPECT_TRUE(lines(cachePath()).empty());

    // Both must go before the next scan: the directory so that guards can be saved, the abort
    // plug-in because this scan runs in the test process itself.
    std::filesystem::remove(filterPath());
    std::filesystem::remove(crasher);
    std::unique_ptr<VSTFactory> factory = scan();
    EXPECT_EQ(progressTexts(), std::vector<std::string>{good});
    EXPECT_NE(recordOf(*factory, good), nullptr);
}

// While another process's scan holds the engine folder past the wait, the scan lists what the
// caches hold and neither probes nor writes; once the lock is free the next scan catches up.
TEST_F(VSTFactoryScan, AScanThatCannotLockTheFolderListsTheCachesAndWritesNothing)
{
    const std::string known = test::installTestVST(plugins.root(), "A-synth-id1.so");
    scan();
    // Installed after the first scan, so the caches know nothing of it and a scan that probed
    // would report it.
    const std::string added = test::installTestVST(plugins.root(), "C-effect-id3.so");
    const std::string cache = fileText(cachePath());
    const std::string fileList = fileText(fileListPath());
    std::unique_ptr<VSTFactory> factory;
    {
        // The block ends the lock before the last scan below, while the factory made inside it
        // lives on for the checks.
        test::HeldScanLock other(engineDir.path());
        ASSERT_TRUE(other.held());
        // Cleared by hand, since scan() has no parameter for the wait of 50 ms.
        scanEvents().clear();
        factory = std::make_unique<VSTFactory>(false, std::chrono::milliseconds(50));
    }
    EXPECT_TRUE(scanEvents().empty());
    EXPECT_FALSE(test::isMapped(added));
    // Only the plug-in from the caches is listed; the added one is left for a later scan.
    EXPECT_EQ(recordLines(*factory), std::vector<std::string>{VSTInfoLineFormat::format(*recordOf(*factory, known))});
    EXPECT_EQ(factory->listModules().size(), 1u);
    EXPECT_EQ(fileText(cachePath()), cache);
    EXPECT_EQ(fileText(fileListPath()), fileList);
    const std::string text = "VST scan: another process's scan held the engine folder for 50 ms; the cached "
                             "plug-ins are listed, none is probed: " + engineDir.path();
    EXPECT_TRUE(log.contains('E', text));
    EXPECT_TRUE(log.contains('I', "VST scan waits for another process's scan of " + engineDir.path()));
    // The same text must reach both the log and the last error.
    EXPECT_EQ(test::takeLastError(), text);

    // The locked scan left the file list alone, so the added plug-in is still new here.
    factory = scan();
    EXPECT_EQ(progressTexts(), std::vector<std::string>{added});
    EXPECT_EQ(factory->vstInfos().size(), 2u);
}

// The scan that finds every cache line valid runs no plug-in code: the plug-ins a child process
// scanned are not mapped into this one.
TEST_F(VSTFactoryScan, ACachedScanLoadsNoPluginCode)
{
    const std::string kars = plugins.installDebian("Kars-vst.so");
    const std::string crush = plugins.installDebian("MaBitcrush-vst.so");
    // A probe maps the plug-in into its process, so the scan that fills the caches has to happen
    // elsewhere for the isMapped checks below to mean something.
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        VSTFactory factory(false);
        // The child also requires kars to be mapped after a real probe, which shows that isMapped
        // can tell the difference.
        _exit(factory.vstInfos().size() == 2 && test::isMapped(kars) ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);

    std::unique_ptr<VSTFactory> factory = scan();
    EXPECT_TRUE(scanEvents().empty());
    EXPECT_EQ(factory->vstInfos().size(), 2u);
    EXPECT_FALSE(test::isMapped(kars));
    EXPECT_FALSE(test::isMapped(crush));
}

TEST_F(VSTFactoryScan, ModulesAreOneIdentityEachOrderedAsText)
{
    // The file names choose how the test plug-ins behave. This one offers several plug-ins from a
    // single file.
    const std::string shell = test::installTestVST(plugins.root(), "Shell-shell-id1003.so");
    test::installTestVST(plugins.root(), "Synth-synth-id1000.so");
    test::installTestVST(plugins.root(), "Effect-effect-id999.so");
    test::installTestVST(plugins.root(), "Nameless-noname-noproduct-id5.so");
    const std::string thrower = test::installTestVST(plugins.root(), "Thrower-throwopen-id7.so");
    std::unique_ptr<VSTFactory> factory = scan();

    // One path, three records: the ids -5, 200 and 300. The 1003 from the file name is not listed
    // as a module.
    EXPECT_EQ(factory->vstInfos().count(shell), 3u);
    std::vector<std::string> ids;
    for (const ModuleInfo& module : factory->listModules())
        ids.push_back(module.id + " " + module.name);
    // Ids are ordered as text, not as numbers: "1000" comes before "200" because '1' sorts before
    // '2', and "-5" comes first because '-' sorts before the digits.
    EXPECT_EQ(ids, (std::vector<std::string>{"-5 Shell Sub Negative", "1000 Synth-synth-id1000", "200 Shell Sub B",
                                             "300 Shell Sub C", "5 Nameless-noname-noproduct-id5",
                                             "999 Effect-effect-id999"}))
        << "the test plug-in names itself after its file";

    // A module for a listed id, unloaded, with the context it was given; none for another id.
    test::TestContext context;
    // The caller owns the new module. It is declared after the context, so it is destroyed first
    // and does not outlive the context it points to.
    std::unique_ptr<Module> module(factory->newInstance(&context, "1000"));
    ASSERT_NE(module, nullptr);
    EXPECT_EQ(module->getName(), "Synth-synth-id1000");
    EXPECT_EQ(module->getContext(), &context);
    EXPECT_EQ(factory->newInstance(&context, "1234"), nullptr);
    // Equal to 1000 as a number, but ids are matched as text, so the leading zero rules it out.
    EXPECT_EQ(factory->newInstance(&context, "01000"), nullptr);

    // The report counts records, and names what threw; the path that threw stays guarded.
    EXPECT_NE(fileText(log.path()).find(":6 VST plugin(s) found\nThese VST problems were encountered:\n"
                                        "caused an error while trying to access its infos  in: " + thrower + "\n\n\n\n\n"),
              std::string::npos);
    // A throw leaves the guard entry in place just as a crash does, while the six good plug-ins
    // leave none.
    EXPECT_EQ(lines(filterPath()), std::vector<std::string>{thrower + ":" + test::fileStatusText(thrower)});
    scan();
    EXPECT_TRUE(scanEvents().empty());
}

// A folder bundle is known by the folder's own size and time: a new executable inside it, the
// folder's entry untouched, is not probed again.
TEST_F(VSTFactoryScan, AFolderBundleIsKnownByItsFolder)
{
    // The library sits inside a folder whose name ends in .vst; that folder, not the library, is
    // the candidate.
    const std::string executable = test::installTestVST(plugins.root(), "Fx/Delay-effect-id77.vst/Delay-effect-id77.so");
    const std::string bundle = plugins.root() + "/Fx/Delay-effect-id77.vst";
    std::unique_ptr<VSTFactory> factory = scan();
    EXPECT_EQ(progressTexts(), std::vector<std::string>{bundle});
    const VSTInfo* info = recordOf(*factory, bundle);
    ASSERT_NE(info, nullptr);
    // The subfolder is the one that holds the bundle, without the bundle's own name.
    EXPECT_EQ(info->subFolder, "Fx");
    EXPECT_EQ(info->uniqueID, 77);

    // Appending changes the size and time of the file, but not those of the directory around it,
    // as no entry is added or removed.
    std::ofstream(executable, std::ios::app | std::ios::binary) << "a newer build";
    scan();
    EXPECT_TRUE(scanEvents().empty());
    test::shiftModificationTime(bundle, 10);
    scan();
    EXPECT_EQ(progressTexts(), std::vector<std::string>{bundle});
}

// A probe that takes the process down: the child that scans dies, and the next scan, in this
// process, skips the plug-in and scans the rest, also when it rescans everything.
TEST_F(VSTFactoryScan, APluginThatCrashedAScanIsNeverProbedAgainWhileUnchanged)
{
    // The names put the abort plug-in between two good ones, so the test can tell what was saved
    // before the crash from what was never reached.
    const std::string before = test::installTestVST(plugins.root(), "A-synth-id1.so");
    const std::string crasher = test::installTestVST(plugins.root(), "B-abort.so");
    const std::string after = test::installTestVST(plugins.root(), "C-effect-id3.so");
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        const rlimit noCore{0, 0};
        setrlimit(RLIMIT_CORE, &noCore);
        VSTFactory factory(false);
        _exit(0);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFSIGNALED(status)) << "the abort plug-in ends its process";
    // The guard entry was written before the plug-in was loaded, so it survives the death of the
    // process.
    EXPECT_EQ(lines(filterPath()), std::vector<std::string>{crasher + ":" + test::fileStatusText(crasher)});
    // The first plug-in and the crasher are listed, the third was not reached. The files are thus
    // saved as the scan goes along, not only at its end.
    EXPECT_EQ(lines(fileListPath()).size(), 2u);
    EXPECT_EQ(lines(cachePath()).size(), 1u);

    std::unique_ptr<VSTFactory> factory = scan();
    // The first two are known from the file list, so only the third is taken up.
    EXPECT_EQ(progressTexts(), std::vector<std::string>{after});
    EXPECT_NE(recordOf(*factory, before), nullptr);
    EXPECT_EQ(recordOf(*factory, crasher), nullptr);
    EXPECT_NE(recordOf(*factory, after), nullptr);

    factory = scan(true);
    // A full rescan takes up all three again, and now the filter alone keeps the crasher from
    // being loaded; otherwise the test process itself would abort here.
    EXPECT_EQ(progressTexts(), (std::vector<std::string>{before, crasher, after}));
    EXPECT_EQ(factory->vstInfos().size(), 2u);
    // The two good probes removed their own guards and left the crasher's entry.
    EXPECT_EQ(lines(filterPath()).size(), 1u);
}

}  // namespace
}  // namespace orvane
