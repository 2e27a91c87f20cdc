/*
 * Runs the plug-in scan and list calls against an engine loaded into the test process, and against
 * groups of child processes sharing one engine folder. The fixture installs one VST plug-in and
 * three Audio Units before a host starts, because initialising is what triggers the first scan.
 * Tests then call the engine by opcode, turn the returned records into comparable rows, and read
 * the recorded callbacks to learn what was scanned and in which order. Failure cases spoil the
 * engine folder first and compare the last-error text and the log. The multi-process test checks
 * printed lists, probe totals and cache files across two successive starts.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "OrvaneAudioUnit.h"
#include "OrvaneEngine.h"
#include "support/ChildProcess.h"
#include "support/PluginFolder.h"
#include "support/ScopedEnv.h"
#include "support/ScopedHome.h"
#include "support/SmallDisk.h"
#include "support/TestComponents.h"
#include "support/TestHost.h"
#include "support/TestVSTPlugins.h"

namespace {

using orvane::test::CallbackCall;
using orvane::test::TestHost;

// Indexes 0 to 3 are read without a length check, so pass four-character texts such as "Gain".
uint32_t code(const char* text) { return OV_FOUR_CC(text[0], text[1], text[2], text[3]); }

// Holds the text as strings, so rows stay valid after the record buffer is gone and the defaulted
// comparison goes by content, field by field.
struct Row {
    int api, idA, idB;
    std::string name, vendor, fileName, subFolder;
    int isInstrument;
    bool operator==(const Row&) const = default;
};

// GoogleTest uses this to print rows when a comparison fails; the quotes keep an empty name or
// vendor visible.
std::ostream& operator<<(std::ostream& out, const Row& row)
{
    return out << row.api << " " << row.idA << " " << row.idB << " '" << row.name << "' '" << row.vendor << "' '"
               << row.fileName << "' '" << row.subFolder << "' " << row.isInstrument;
}

Row rowOf(const OVPluginRecord& record)
{
    return Row{record.api, record.idA, record.idB, record.name, record.vendor, record.fileName, record.subFolder,
               record.isInstrument};
}

// Builds an expected row. Every test unit shares the maker code "Orvn" and vendor "Orvane", so
// only subtype, name and kind vary; file name and subfolder are expected empty for Audio Units.
Row au(const char* subtype, const char* name, bool instrument)
{
    return Row{kOV_PluginAPI_AU, static_cast<int>(code("Orvn")), static_cast<int>(code(subtype)), name, "Orvane", "", "",
               instrument ? 1 : 0};
}

// The scan and list opcodes through the real export, with VST plug-ins and Audio Units installed
// side by side; each host has an engine image of its own, since the module registry outlives a
// shutdown.
class AUScanOpcodes : public testing::Test {
protected:
    // Installation order differs from list order on purpose of no test: the lists are compared
    // with auRows, which starts with Gain although Sine is installed first.
    void SetUp() override
    {
        orvane::test::installTestVST(plugins.root(), "Synth-synth-id1001.so");
        components.install("SineSynth");
        components.install("GainEffect");
        components.install("MidiGate");
    }

    // VST support has to be chosen before initialize, which runs the scans. The checks are EXPECT
    // because GoogleTest's ASSERT macros return without a value and cannot be used in a function
    // that returns one.
    std::unique_ptr<TestHost> startHost(bool vstSupport)
    {
        auto host = std::make_unique<TestHost>(TestHost::defaultEnginePath(), true);
        EXPECT_EQ(host->call(kOV_Engine_VST_Support_Set, nullptr, nullptr, vstSupport ? 1 : 0), 0);
        EXPECT_EQ(host->initialize(), 0);
        return host;
    }

    // Gives back as many rows as the engine's count says, and the call's own answer through
    // result. The count starts at -1, so a call that leaves it alone yields no rows.
    static std::vector<Row> list(TestHost& host, int opcode, int& result, int capacity = 64)
    {
        // At least one element, so there is a real buffer to pass even for capacity 0.
        std::vector<OVPluginRecord> records(static_cast<std::size_t>(std::max(capacity, 1)));
        // A field the engine forgets to write then shows up: an untouched 32-bit int reads
        // 0x7f7f7f7f, that is 2139062143, rather than a plausible 0.
        std::memset(records.data(), 0x7f, records.size() * sizeof(OVPluginRecord));
        int count = -1;
        result = host.call(opcode, records.data(), &count, capacity);
        std::vector<Row> rows;
        for (int i = 0; i < count; ++i)
            rows.push_back(rowOf(records[static_cast<std::size_t>(i)]));
        return rows;
    }

    // Asks for the number alone by passing no record buffer; the -1 start tells an unwritten count
    // from an empty list.
    static int count(TestHost& host, int opcode)
    {
        int n = -1;
        EXPECT_EQ(host.call(opcode, nullptr, &n), 0);
        return n;
    }

    // Takes the API from i1 of each matching callback, in the order recorded, so a test can check
    // which format was scanned first.
    static std::vector<int> scanApis(const TestHost& host, int callbackCode)
    {
        std::vector<int> apis;
        for (const CallbackCall& call : host.callbacksWithCode(callbackCode))
            apis.push_back(call.i1);
        return apis;
    }

    // Fixture members outlive the test body, so a host held in a local variable is destroyed
    // before the folders it scanned.
    orvane::test::ScopedHome home;
    orvane::test::PluginFolder plugins;
    orvane::test::ScopedComponentFolder components;
    // Lists are compared whole, so order counts here: ascending by subtype, Gain, Gate, Sine.
    const std::vector<Row> auRows{au("Gain", "Gain Effect", false), au("Gate", "MIDI Gate", false),
                                  au("Sine", "Sine Synth", true)};
};

}  // namespace

TEST_F(AUScanOpcodes, ThePluginListHoldsTheVSTRecordsThenTheAURecords)
{
    std::unique_ptr<TestHost> host = startHost(true);
    // The initialisation scanned Audio Units first, then VST plug-ins.
    EXPECT_EQ(scanApis(*host, kOV_Host_PluginScan_Begin), (std::vector<int>{kOV_PluginAPI_AU, kOV_PluginAPI_VST}));

    int result = -1;
    const std::vector<Row> all = list(*host, kOV_Engine_Plugins_List, result);
    EXPECT_EQ(result, 0);
    // One VST record plus the three units; the ASSERT stops the test before the indexing below
    // could run past a shorter list.
    ASSERT_EQ(all.size(), 4u);
    EXPECT_EQ(all[0].api, kOV_PluginAPI_VST);
    EXPECT_EQ(all[0].idB, 1001);
    EXPECT_EQ(std::vector<Row>(all.begin() + 1, all.end()), auRows);
    EXPECT_EQ(count(*host, kOV_Engine_Plugins_List), 4);

    // A small capacity takes the VST records first.
    const std::vector<Row> two = list(*host, kOV_Engine_Plugins_List, result, 2);
    EXPECT_EQ(result, 0);
    // The rows come from the count the call wrote, so this also shows that the count is the 2
    // records delivered and not the 4 available.
    ASSERT_EQ(two.size(), 2u);
    EXPECT_EQ(two[0].api, kOV_PluginAPI_VST);
    EXPECT_EQ(two[1], auRows[0]);

    EXPECT_EQ(list(*host, kOV_Engine_AU_List, result), auRows);
    EXPECT_EQ(result, 0);
    EXPECT_EQ(count(*host, kOV_Engine_AU_List), 3);
    EXPECT_EQ(list(*host, kOV_Engine_AU_List, result, 1), std::vector<Row>{auRows[0]});

    // Records are written even when the count has nowhere to go.
    std::vector<OVPluginRecord> records(3);
    // The call answers 1 for the missing count, yet the third record must match; the vector starts
    // zeroed, so a match means it was really written.
    EXPECT_EQ(host->call(kOV_Engine_AU_List, records.data(), nullptr, 3), 1);
    EXPECT_EQ(host->lastError(), "Input parameter is null");
    EXPECT_EQ(rowOf(records[2]), auRows[2]);
    EXPECT_EQ(host->call(kOV_Engine_AU_List, nullptr, nullptr, 0), 1);

    // The listed music effect is asked for as one and hosted.
    OVPluginUniqueID gate{static_cast<int32_t>(code("Orvn")), static_cast<int32_t>(code("Gate"))};
    EXPECT_EQ(host->call(kOV_Engine_Effect_Add, &gate, nullptr, OV_MASTER_BUS, 0), 0) << host->lastError();
    // Starts zeroed, so the matching id below can only come from the engine's answer for master
    // bus position 0.
    OVPluginUniqueID placed{};
    char name[256] = {};
    EXPECT_EQ(host->call(kOV_Engine_Effect_Info_Get, name, &placed, OV_MASTER_BUS, 0), 0);
    EXPECT_EQ(placed.idB, gate.idB);
}

TEST_F(AUScanOpcodes, WithoutVSTSupportTheListsHoldOnlyAudioUnits)
{
    std::unique_ptr<TestHost> host = startHost(false);
    int result = -1;
    EXPECT_EQ(list(*host, kOV_Engine_Plugins_List, result), auRows);
    EXPECT_EQ(result, 0);
    EXPECT_EQ(count(*host, kOV_Engine_Plugins_List), 3);
    // The VST list itself is refused with 9, while the combined list above still answers 0. Here
    // result merely receives the count; the next call overwrites it.
    EXPECT_EQ(host->call(kOV_Engine_VST_List, nullptr, &result), 9);
    EXPECT_EQ(list(*host, kOV_Engine_AU_List, result), auRows);
}

TEST_F(AUScanOpcodes, AnAURescanFindsNewComponentsAndSkipsGuardedOnes)
{
    // Present at the first start, so the initial scan meets it and the count of 3 shows it was
    // left out.
    components.install("NullFactory");
    std::unique_ptr<TestHost> host = startHost(true);
    EXPECT_EQ(count(*host, kOV_Engine_AU_List), 3);
    // Added only after initialisation, so it can appear in the list through the rescan alone.
    components.install("NoMakerName");
    // Drops the start-up scan's callbacks; otherwise the begin callbacks would read AU, VST, AU
    // instead of one AU.
    host->clearCallbacks();

    EXPECT_EQ(host->call(kOV_Engine_AU_Scan), 0);
    EXPECT_EQ(scanApis(*host, kOV_Host_PluginScan_Begin), std::vector<int>{kOV_PluginAPI_AU});
    // Progress texts in callback order, which is not list order: MIDI Gate comes last here but
    // second in the list. The empty text belongs to the component without a maker name.
    std::vector<std::string> probed;
    for (const CallbackCall& call : host->callbacksWithCode(kOV_Host_PluginScan_Progress))
        probed.push_back(call.text);
    // The null factory stays in the filter and is not probed again; the rest are.
    EXPECT_EQ(probed, (std::vector<std::string>{"Gain Effect", "", "Sine Synth", "MIDI Gate"}));
    int result = -1;
    const std::vector<Row> rows = list(*host, kOV_Engine_AU_List, result);
    ASSERT_EQ(rows.size(), 4u);
    // Subtype Nomk falls between Gate and Sine, hence index 2. The component's whole text is
    // expected as the vendor, with the name left empty.
    EXPECT_EQ(rows[2], (Row{kOV_PluginAPI_AU, static_cast<int>(code("Orvn")), static_cast<int>(code("Nomk")), "",
                            "NoMakerName", "", "", 0}));

    // Both formats rescan, Audio Units first.
    host->clearCallbacks();
    EXPECT_EQ(host->call(kOV_Engine_Plugins_Scan), 0);
    EXPECT_EQ(scanApis(*host, kOV_Host_PluginScan_End), (std::vector<int>{kOV_PluginAPI_AU, kOV_PluginAPI_VST}));
    // One VST plug-in and now four Audio Units.
    EXPECT_EQ(count(*host, kOV_Engine_Plugins_List), 5);
}

namespace {

// A working folder of a test's own: an engine without a folder writes its log there.
class ScopedWorkingFolder {
public:
    // The old folder is saved in the initialiser list, before the body changes it. The working
    // folder belongs to the whole process, so nothing else may depend on it meanwhile.
    ScopedWorkingFolder() : _old(std::filesystem::current_path()) { std::filesystem::current_path(_dir.path()); }
    // Runs before _dir is destroyed, so the process has left the scratch folder by then.
    ~ScopedWorkingFolder() { std::filesystem::current_path(_old); }
    ScopedWorkingFolder(const ScopedWorkingFolder&) = delete;
    ScopedWorkingFolder& operator=(const ScopedWorkingFolder&) = delete;
    const std::string& path() const { return _dir.path(); }

private:
    orvane::test::ScratchDir _dir;
    std::filesystem::path _old;
};

// The E lines about the scans' candidates and files.
std::vector<std::string> scanErrorLines(const std::string& logPath)
{
    // Keeps summaries and also lines naming a cache file, so an extra error about a single cache
    // would break the exact two-line comparison.
    std::vector<std::string> lines;
    for (const std::string& line : orvane::test::logFileMessages(logPath, 'E'))
        if (line.find("candidates") != std::string::npos || line.find("_x64.cache") != std::string::npos)
            lines.push_back(line);
    return lines;
}

}  // namespace

// Where no crash guard can be saved nothing is probed, the good plug-ins included; Initialize
// still answers 0, and the last-error text and one E line per scan say how many candidates were
// left and what is wrong with the engine folder. A rescan once the folder is fixed lists them.
TEST_F(AUScanOpcodes, AScanThatCannotSaveItsCrashGuardSaysWhyAndProbesNothing)
{
    // The numbers follow from SetUp, 1 VST and 3 AU; each text ends in "; " because the problem is
    // appended to it.
    const std::string vstLine = "VST scan: 1 of 1 candidates not probed, no crash guard can be saved; ";
    const std::string auLine = "AU scan: 3 of 3 candidates not probed, no crash guard can be saved; ";
    const std::string text = "Plug-ins not scanned: 1 VST and 3 AU candidates not probed, no crash guard can be "
                             "saved; ";
    // An empty folder leaves the engine to choose its own, and an empty logPath skips the log
    // check, as for the read-only folder, where no log can be expected.
    auto scanWithoutGuard = [&](TestHost& host, const std::string& folder, const std::string& problem,
                                const std::string& logPath) {
        if (!folder.empty()) {
            EXPECT_EQ(host.call(kOV_Engine_UserFolder_Set, const_cast<char*>(folder.c_str())), 0);
        }
        EXPECT_EQ(host.call(kOV_Engine_VST_Support_Set, nullptr, nullptr, 1), 0);
        EXPECT_EQ(host.initialize(), 0);
        EXPECT_FALSE(orvane::test::isMapped(plugins.root())) << "no plug-in code is loaded";
        EXPECT_FALSE(orvane::test::isMapped(components.path()));
        EXPECT_EQ(count(host, kOV_Engine_Plugins_List), 0);
        EXPECT_EQ(host.lastError(), text + problem);
        if (!logPath.empty()) {
            EXPECT_EQ(scanErrorLines(logPath), (std::vector<std::string>{auLine + problem, vstLine + problem}))
                << "one line for each scan, none for each candidate";
        }
    };

    {
        SCOPED_TRACE("a read-only engine folder");
        orvane::test::ReadOnlyFolder folder;
        // Where permissions do not bind, as for root, the folder stays writable and this case is
        // passed over.
        if (folder.readOnly()) {
            TestHost host(TestHost::defaultEnginePath(), true);
            scanWithoutGuard(host, folder.path(), "the engine folder cannot be written: " + folder.path(), "");
        }
    }
    {
        SCOPED_TRACE("no home folder: no engine folder, the log in the working folder");
        ScopedWorkingFolder working;
        // This path is never created, so the data folder below it cannot exist either. Both
        // variables are set before the host is made.
        const std::string home = working.path() + "/gone";
        orvane::test::ScopedEnv noHome("HOME", home);
        orvane::test::ScopedEnv noData("XDG_DATA_HOME", nullptr);
        TestHost host(TestHost::defaultEnginePath(), true);
        scanWithoutGuard(host, "", "no engine folder: " + home + "/.local/share is not a folder",
                         working.path() + "/OrvaneEngine.log");
    }
    // Last: the rescan loads plug-in code, which stays loaded.
    {
        SCOPED_TRACE("a folder in the place of each crash-guard file");
        orvane::test::ScratchDir folder;
        // A directory under the guard file's name cannot be opened as a file for writing, while
        // the folder around it stays writable and can hold the log that is checked.
        for (const char* name : {"/vst_filter_x64.cache", "/au_filter_x64.cache"})
            std::filesystem::create_directory(folder.path() + name);
        TestHost host(TestHost::defaultEnginePath(), true);
        scanWithoutGuard(host, folder.path(), "the engine folder cannot be written: " + folder.path(),
                         folder.path() + "/OrvaneEngine_x64.log");
        EXPECT_EQ(host.call(kOV_Engine_Plugins_Scan), 0);
        EXPECT_EQ(host.lastError(), text + "the engine folder cannot be written: " + folder.path());

        // The directories are empty, so remove can delete them and free the names for the guard
        // files.
        for (const char* name : {"/vst_filter_x64.cache", "/au_filter_x64.cache"})
            std::filesystem::remove(folder.path() + name);
        EXPECT_EQ(host.call(kOV_Engine_Plugins_Scan), 0);
        EXPECT_EQ(count(host, kOV_Engine_Plugins_List), 4);
        EXPECT_EQ(host.lastError(), "") << "a scan that could guard sets no text";
    }
}

namespace {

// What one host of a wave printed.
struct WaveHost {
    // A child that prints no probe count keeps -1, which spoils the wave's total instead of
    // passing as 0.
    int status = -1;
    std::vector<std::string> plugins;
    int probed = -1;
};

// Starts hosts together on one engine folder: each loads the engine, and once all are loaded
// they initialise at the same moment.
std::vector<WaveHost> startHostsTogether(int hosts, const std::string& engineFolder)
{
    // The meeting point: "ready." files are counted here, and the "go" file is the start signal.
    orvane::test::ScratchDir sync;
    // Sized before the threads start, so each thread writes its own element without a lock and
    // nothing is reallocated under it.
    std::vector<orvane::test::ChildResult> results(static_cast<std::size_t>(hosts));
    std::vector<std::thread> threads;
    for (int i = 0; i < hosts; ++i)
        threads.emplace_back([&, i] {
            results[static_cast<std::size_t>(i)] =
                orvane::test::runChildProcess({SHARED_FOLDER_SCAN_CHILD, engineFolder, sync.path()});
        });
    // Bounded: a host that never gets ready holds the others for a while only.
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    auto ready = [&] {
        int count = 0;
        for (const auto& entry : std::filesystem::directory_iterator(sync.path()))
            count += entry.path().filename().string().rfind("ready.", 0) == 0 ? 1 : 0;
        return count;
    };
    while (ready() < hosts && std::chrono::steady_clock::now() < end)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    // Written after a timeout as well, so hosts waiting for it can go on and the joins below can
    // finish.
    std::ofstream(sync.path() + "/go").close();
    for (std::thread& thread : threads)
        thread.join();

    std::vector<WaveHost> wave;
    for (const orvane::test::ChildResult& result : results) {
        WaveHost host;
        host.status = result.status;
        std::istringstream lines(result.output);
        // Plug-in lines are kept whole and in printed order for a direct comparison; "probed 12"
        // gives 12 from the text after the seven-character prefix.
        for (std::string line; std::getline(lines, line);) {
            if (line.rfind("plugin ", 0) == 0)
                host.plugins.push_back(line);
            else if (line.rfind("probed ", 0) == 0)
                host.probed = std::stoi(line.substr(7));
        }
        wave.push_back(host);
    }
    return wave;
}

// A file that is absent gives no lines, just like an empty one, so a round without units need not
// have an AU cache.
std::vector<std::string> fileLines(const std::string& path)
{
    std::vector<std::string> lines;
    std::ifstream in(path);
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    return lines;
}

// Takes a copy because it sorts: b, a, b becomes a, b, b, and equal lines end up side by side.
bool holdsARepeatedLine(std::vector<std::string> lines)
{
    std::sort(lines.begin(), lines.end());
    return std::adjacent_find(lines.begin(), lines.end()) != lines.end();
}

}  // namespace

// Hosts that start together on one fresh engine folder scan one after the other: every plug-in is
// probed once, by one of them, every host lists the same plug-ins, each cache holds every record
// once, and the hosts that start next probe nothing. Every other round has no Audio Units, so that
// the VST scans meet without the AU scans spacing them out.
TEST_F(AUScanOpcodes, HostsThatStartTogetherOnOneFolderScanEachPluginOnce)
{
    constexpr int kHosts = 4;
    constexpr int kRounds = 6;
    constexpr int kEffects = 8;
    for (int k = 0; k < kEffects; ++k)
        orvane::test::installTestVST(plugins.root(), "Fx" + std::to_string(k) + "-effect-id" + std::to_string(100 + k) + ".so");
    const int vstPlugins = kEffects + 1;
    // By path.
    std::vector<std::string> vstList;
    // Path order holds because k is a single digit; with more than ten effects Fx10 would sort
    // before Fx2 and this list would need sorting.
    for (int k = 0; k < kEffects; ++k)
        vstList.push_back("plugin 0 0 " + std::to_string(100 + k) + " Fx" + std::to_string(k) + "-effect-id" +
                          std::to_string(100 + k));
    vstList.push_back("plugin 0 0 1001 Synth-synth-id1001");
    orvane::test::ScratchDir noUnits;

    for (int round = 0; round < kRounds; ++round) {
        const bool withUnits = round % 2 == 0;
        SCOPED_TRACE("round " + std::to_string(round) + (withUnits ? " with Audio Units" : " without"));
        // Lives for one round, so the next round sees the units again; the child processes started
        // meanwhile inherit the empty folder.
        std::optional<orvane::test::ScopedEnv> unitFolder;
        if (!withUnits)
            unitFolder.emplace("AU_PATH", noUnits.path());
        std::vector<std::string> expected = vstList;
        if (withUnits)
            for (const Row& row : auRows)
                expected.push_back("plugin 1 " + std::to_string(row.idA) + " " + std::to_string(row.idB) + " " +
                                   row.name);
        const std::size_t units = withUnits ? auRows.size() : 0;
        // 9 + 3 = 12 with units, 9 without.
        const int probes = vstPlugins + static_cast<int>(units);
        // New for each round but shared by both waves, so the second wave finds the caches the
        // first one left.
        orvane::test::ScratchDir folder;
        for (int wave = 0; wave < 2; ++wave) {
            SCOPED_TRACE(wave == 0 ? "first start on the folder" : "the next start");
            const std::vector<WaveHost> hosts = startHostsTogether(kHosts, folder.path());
            int probed = 0;
            for (const WaveHost& host : hosts) {
                ASSERT_EQ(host.status, 0);
                EXPECT_EQ(host.plugins, expected);
                probed += host.probed;
            }
            // Only the sum is fixed, since any of the four hosts may be the one that probes a
            // given plug-in.
            EXPECT_EQ(probed, wave == 0 ? probes : 0);

            const std::vector<std::string> vstCache = fileLines(folder.path() + "/vst_x64.cache");
            const std::vector<std::string> fileList = fileLines(folder.path() + "/vstfilelist_x64.cache");
            const std::vector<std::string> auCache = fileLines(folder.path() + "/au_x64.cache");
            // One line stands for one record. Checking after the second wave too shows that a
            // later start adds nothing.
            EXPECT_EQ(vstCache.size(), static_cast<std::size_t>(vstPlugins));
            EXPECT_EQ(fileList.size(), static_cast<std::size_t>(vstPlugins));
            EXPECT_EQ(auCache.size(), units);
            EXPECT_FALSE(holdsARepeatedLine(vstCache) || holdsARepeatedLine(fileList) || holdsARepeatedLine(auCache));
        }
    }
}
