/*
 * Installs test plug-ins in a scratch folder, starts engine hosts over them and checks both what a
 * scan reports by callback and what the list opcodes write. Initialising the engine runs the first
 * scan, so plug-ins go in before a host starts, and the recorded callbacks are cleared before a
 * rescan is compared. The scratch home lasts for a whole test, so a second host in that test
 * starts from what the first left on disk. The last test instead drives the engine manager
 * singleton directly, to follow the bundle cache through a shutdown.
 */
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "OrvaneEngine.h"
#include "OrvaneEngineManager.h"
#include "base/VSTDLLCache.h"
#include "platform/bundle/Bundle.h"
#include "support/PluginFolder.h"
#include "support/ScopedHome.h"
#include "support/TestHost.h"
#include "support/TestVSTPlugins.h"

namespace {

using orvane::test::CallbackCall;
using orvane::test::TestHost;

// The plug-in scan and list opcodes through the real export, each host with an engine image of
// its own (the module registry outlives a shutdown), over a scratch plug-in folder.
class ScanOpcodes : public testing::Test {
protected:
    // The VST switch has to be set before initialize(), because the module registry formed there
    // decides whether VST plug-ins take part at all. The checks are EXPECT and not ASSERT because
    // a fatal assertion needs a function that returns void.
    std::unique_ptr<TestHost> startHost(bool vstSupport)
    {
        auto host = std::make_unique<TestHost>(TestHost::defaultEnginePath(), true);
        if (vstSupport) {
            EXPECT_EQ(host->call(kOV_Engine_VST_Support_Set, nullptr, nullptr, 1), 0);
        }
        EXPECT_EQ(host->initialize(), 0);
        return host;
    }

    // Keeps the callbacks in the order they arrived, so comparing the result with a vector checks
    // the scan order and the number of candidates along with the paths.
    static std::vector<std::string> progress(const TestHost& host)
    {
        std::vector<std::string> texts;
        for (const CallbackCall& call : host.callbacksWithCode(kOV_Host_PluginScan_Progress)) {
            EXPECT_EQ(call.i1, kOV_PluginAPI_VST);
            texts.push_back(call.text);
        }
        return texts;
    }

    static std::vector<OVPluginRecord> list(TestHost& host, int opcode, int& result, int capacity = 64)
    {
        // At least one record is allocated even for a capacity of 0, so that data() points at real
        // storage.
        std::vector<OVPluginRecord> records(static_cast<std::size_t>(std::max(capacity, 1)));
        // The 0x7f fill marks bytes the engine has not touched; a test can then tell a written
        // field from one left alone.
        std::memset(records.data(), 0x7f, records.size() * sizeof(OVPluginRecord));
        int count = -1;
        result = host.call(opcode, records.data(), &count, capacity);
        // A count still at -1 means the opcode wrote none, and gives an empty list. Otherwise the
        // vector shrinks to the reported count, so its size is the engine's own answer.
        records.resize(count < 0 ? 0 : static_cast<std::size_t>(count));
        return records;
    }

    std::string logText() const
    {
        return orvane::test::fileText(home.dataHome() + "/Lumetra/Scorra 2013/OrvaneEngine/OrvaneEngine_x64.log");
    }

    // Members are built in this order and destroyed in reverse, after the hosts local to a test
    // body are gone, so no host outlives its home or plug-in folder.
    orvane::test::ScopedHome home;
    orvane::test::PluginFolder plugins;
};

TEST_F(ScanOpcodes, VSTRecordsReachTheHostWhileVSTSupportIsOn)
{
    // The file name carries the traits that the records later show, here an instrument with id
    // 1001. This one sits in a subfolder: the scan reports it after the two top-level files, while
    // the list, sorted by path, puts Brand/ ahead of Nameless and Shell.
    const std::string synth = orvane::test::installTestVST(plugins.root(), "Brand/Synth-synth-id1001.so");
    const std::string nameless = orvane::test::installTestVST(plugins.root(), "Nameless-noname-noproduct-id7.so");
    const std::string shell = orvane::test::installTestVST(plugins.root(), "Shell-shell.so");
    std::unique_ptr<TestHost> host = startHost(true);

    // The initialisation scanned: begin, one progress per candidate, end, all with API 0.
    EXPECT_EQ(progress(*host), (std::vector<std::string>{nameless, shell, synth}));
    // Fatal, because the next line indexes element 0.
    ASSERT_EQ(host->callbacksWithCode(kOV_Host_PluginScan_Begin).size(), 1u);
    EXPECT_EQ(host->callbacksWithCode(kOV_Host_PluginScan_Begin)[0].i1, kOV_PluginAPI_VST);
    ASSERT_EQ(host->callbacksWithCode(kOV_Host_PluginScan_End).size(), 1u);

    int count = -1;
    // Without a record buffer the call only counts: one synth, one nameless effect and three
    // identities of the shell make 5.
    EXPECT_EQ(host->call(kOV_Engine_VST_List, nullptr, &count), 0);
    EXPECT_EQ(count, 5);
    int result = -1;
    std::vector<OVPluginRecord> records = list(*host, kOV_Engine_VST_List, result);
    EXPECT_EQ(result, 0);
    ASSERT_EQ(records.size(), 5u);
    // By bundle path; a shell's identities in ascending id order. (Fields of the packed record
    // are read by value.)
    const OVPluginRecord& first = records[0];
    EXPECT_EQ(int{first.api}, kOV_PluginAPI_VST);
    EXPECT_EQ(int{first.idA}, 0);
    EXPECT_EQ(int{first.idB}, 1001);
    EXPECT_STREQ(first.name, "Synth-synth-id1001");
    EXPECT_STREQ(first.fileName, "Synth-synth-id1001");
    EXPECT_STREQ(first.subFolder, "Brand");
    EXPECT_EQ(int{first.isInstrument}, 1);
    // For a vendor text of length n the terminator sits at index n, so n + 1 is the first byte the
    // engine must leave alone; it still holds the fill from list().
    EXPECT_EQ(first.vendor[std::strlen(first.vendor) + 1], 0x7f) << "bytes after a text stay the host's";
    EXPECT_EQ(int{records[1].idB}, 7);
    EXPECT_STREQ(records[1].name, "Nameless-noname-noproduct-id7") << "no name lists the file name";
    EXPECT_EQ(int{records[1].isInstrument}, 0);
    // Ids compare as signed numbers, so -5 comes ahead of 200 and 300.
    EXPECT_EQ(int{records[2].idB}, -5);
    EXPECT_STREQ(records[2].name, "Shell Sub Negative");
    EXPECT_EQ(int{records[3].idB}, 200);
    EXPECT_EQ(int{records[4].idB}, 300);

    // All plug-ins: the VST records first; capacity bounds what is written.
    EXPECT_EQ(host->call(kOV_Engine_Plugins_List, nullptr, &count), 0);
    EXPECT_EQ(count, 5);
    // With a buffer, the count is the number of records written and not the total: a capacity of 2
    // gives 2, a capacity of 100 gives 5.
    std::vector<OVPluginRecord> two = list(*host, kOV_Engine_Plugins_List, result, 2);
    EXPECT_EQ(result, 0);
    ASSERT_EQ(two.size(), 2u);
    EXPECT_EQ(int{two[1].idB}, 7);
    EXPECT_EQ(list(*host, kOV_Engine_Plugins_List, result, 100).size(), 5u);

    // Records without a count pointer: written, then refused.
    for (int opcode : {kOV_Engine_VST_List, kOV_Engine_Plugins_List}) {
        // The records start zeroed, so finding 1001 in the first one after the refusal proves that
        // the engine filled the buffer before it checked the count pointer.
        std::vector<OVPluginRecord> out(5);
        EXPECT_EQ(host->call(opcode, out.data(), nullptr, 5), 1);
        EXPECT_EQ(host->lastError(), "Input parameter is null");
        EXPECT_EQ(int{out[0].idB}, 1001);
        EXPECT_EQ(host->call(opcode, nullptr, nullptr, 5), 1);
    }

    // The folder opcode is not supported and says so only by its result.
    host->lastError();
    EXPECT_EQ(host->call(kOV_Engine_VST_SetFolder, const_cast<char*>("/tmp")), 3);
    // The read just before the call drained the text of the last refused list, so an empty string
    // here shows that the opcode set no error of its own.
    EXPECT_EQ(host->lastError(), "");
    EXPECT_NE(logText().find(":kOV_Engine_VST_SetFolder\n"), std::string::npos);

    // Switched off: the VST list refuses even its count call, the full list leaves VST out, the
    // VST rescan refuses, and the plug-in rescan still rescans the VST factory there is.
    EXPECT_EQ(host->call(kOV_Engine_VST_Support_Set, nullptr, nullptr, 0), 0);
    EXPECT_EQ(host->call(kOV_Engine_VST_List, nullptr, &count), 9);
    EXPECT_EQ(host->lastError(), "VST support is turned off");
    EXPECT_EQ(host->call(kOV_Engine_Plugins_List, nullptr, &count), 0);
    EXPECT_EQ(count, 0);
    EXPECT_EQ(host->call(kOV_Engine_VST_Scan), 9);
    EXPECT_EQ(host->lastError(), "VST support is turned off");
    // The scan at start has already recorded the same three paths; without clearing, they would be
    // counted again.
    host->clearCallbacks();
    EXPECT_EQ(host->call(kOV_Engine_Plugins_Scan), 0);
    // None of the files changed, yet all three are reported: a requested rescan goes over known
    // plug-ins too, unlike the scan at start.
    EXPECT_EQ(progress(*host), (std::vector<std::string>{nameless, shell, synth}));

    EXPECT_EQ(host->call(kOV_Engine_VST_Support_Set, nullptr, nullptr, 1), 0);
    host->clearCallbacks();
    EXPECT_EQ(host->call(kOV_Engine_VST_Scan), 0);
    EXPECT_EQ(progress(*host), (std::vector<std::string>{nameless, shell, synth}));
    // The five records are back, so switching support off and on again did not cost the registry
    // its VST plug-ins.
    EXPECT_EQ(list(*host, kOV_Engine_VST_List, result).size(), 5u);
}

// Two things decide here: the switch, which the opcodes check on each call, and the registry,
// which is settled at initialisation. Turning the switch on later makes the opcodes answer 0
// instead of 9, but there is nothing behind them to scan or list.
TEST_F(ScanOpcodes, SupportSwitchedOnAfterTheRegistryExistsBringsNoVSTPlugins)
{
    orvane::test::installTestVST(plugins.root(), "Synth-synth-id1001.so");
    std::unique_ptr<TestHost> host = startHost(false);
    EXPECT_TRUE(host->callbacksWithCode(kOV_Host_PluginScan_Begin).empty());
    EXPECT_EQ(host->call(kOV_Engine_VST_Support_Set, nullptr, nullptr, 1), 0);
    EXPECT_EQ(host->call(kOV_Engine_VST_Scan), 0);
    EXPECT_TRUE(host->callbacksWithCode(kOV_Host_PluginScan_Begin).empty());
    int count = -1;
    EXPECT_EQ(host->call(kOV_Engine_VST_List, nullptr, &count), 0);
    EXPECT_EQ(count, 0);
    EXPECT_EQ(host->call(kOV_Engine_Plugins_List, nullptr, &count), 0);
    EXPECT_EQ(count, 0);
}

// A later start of the engine probes only what changed on disk since the last.
TEST_F(ScanOpcodes, ALaterStartProbesOnlyThePluginThatChanged)
{
    const std::string synth = orvane::test::installTestVST(plugins.root(), "Synth-synth-id1001.so");
    const std::string effect = orvane::test::installTestVST(plugins.root(), "Effect-effect-id1002.so");
    // Scans both plug-ins and ends the host at once. The next host has an engine image of its own,
    // so it can know these results only from disk.
    startHost(true).reset();

    // Only the modification time moves while the content stays the same, which is enough to have
    // the file probed again.
    orvane::test::shiftModificationTime(synth, 5);
    std::unique_ptr<TestHost> host = startHost(true);
    EXPECT_EQ(progress(*host), std::vector<std::string>{synth});
    int result = -1;
    // The untouched effect was not probed, but its stored result still puts it in the list.
    EXPECT_EQ(list(*host, kOV_Engine_VST_List, result).size(), 2u);
    host.reset();

    std::unique_ptr<TestHost> unchanged = startHost(true);
    // With nothing to probe, not even the begin callback is sent.
    EXPECT_TRUE(unchanged->callbacksWithCode(kOV_Host_PluginScan_Begin).empty());
    EXPECT_EQ(list(*unchanged, kOV_Engine_VST_List, result).size(), 2u);
}

// A host whose scan crashed on a plug-in: the next host's scans skip that plug-in, the start's
// and a full rescan alike, and list the rest.
TEST_F(ScanOpcodes, AHostNeverSeesACrashOfAScanItStartsAfterOne)
{
    // The letters fix the scan order: A is probed before the crash, B causes it, and C is not
    // reached.
    const std::string before = orvane::test::installTestVST(plugins.root(), "A-synth-id1.so");
    const std::string crasher = orvane::test::installTestVST(plugins.root(), "B-abort.so");
    const std::string after = orvane::test::installTestVST(plugins.root(), "C-effect-id3.so");
    // The crash has to happen in a process of its own, or it would end the test run. Parent and
    // child share the scratch home and plug-in folder on disk.
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // Aborting is the expected outcome, so a zero limit keeps it from leaving a core file.
        const rlimit noCore{0, 0};
        setrlimit(RLIMIT_CORE, &noCore);
        startHost(true);
        // Reached only if the scan survives. _exit skips the exit handlers copied from the parent,
        // and the parent then sees a normal exit and fails its signal check.
        _exit(0);
    }
    // Bounded: a child stuck at start (a lock some thread held at the fork) is ended, not waited for.
    int status = 0;
    pid_t ended = 0;
    // Polls every 10 ms up to a count of 60000, which is 6000 tries or about a minute. waitpid
    // gives 0 while the child runs; its pid, or -1 on an error, ends the loop.
    for (int waited = 0; ended == 0 && waited < 60000; waited += 10) {
        ended = waitpid(child, &status, WNOHANG);
        if (ended == 0)
            usleep(10000);
    }
    if (ended == 0) {
        kill(child, SIGKILL);
        // SIGKILL cannot be caught, so this blocking wait ends soon and reaps the child.
        waitpid(child, &status, 0);
        FAIL() << "the scanning child did not end";
    }
    ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGABRT) << "the abort plug-in ends the host that scans it";

    std::unique_ptr<TestHost> host = startHost(true);
    // A's result survived the crash and B is skipped, which leaves only C to probe.
    EXPECT_EQ(progress(*host), std::vector<std::string>{after});
    int result = -1;
    std::vector<OVPluginRecord> records = list(*host, kOV_Engine_VST_List, result);
    ASSERT_EQ(records.size(), 2u);
    EXPECT_EQ(int{records[0].idB}, 1);
    EXPECT_EQ(int{records[1].idB}, 3);

    host->clearCallbacks();
    EXPECT_EQ(host->call(kOV_Engine_Plugins_Scan), 0);
    // A full rescan names the crasher in its progress as well, yet this process lives on and the
    // list stays at two.
    EXPECT_EQ(progress(*host), (std::vector<std::string>{before, crasher, after}));
    EXPECT_EQ(list(*host, kOV_Engine_VST_List, result).size(), 2u);
}

// Has the parameter list the engine calls back with. It is handed over as a void pointer, so the
// compiler does not check that the two still agree.
int ignoreCallback(int, void*, void*, int, int, int, float, void*)
{
    return 0;
}

// Shutdown forgets the bundle cache's references; the plug-in code they loaded stays mapped.
TEST(EngineShutdown, DestroysTheBundleCacheAndKeepsThePluginCodeLoaded)
{
    orvane::test::ScopedHome home;
    orvane::test::ScratchDir dir;
    const std::string plugin = orvane::test::installTestVST(dir.path(), "Cached-effect-id9.so");
    orvane::EngineManager* engine = orvane::EngineManager::getInstance();
    int userData = 0;
    ASSERT_EQ(engine->opcode(kOV_Engine_Initialize, reinterpret_cast<void*>(&ignoreCallback), &userData, 2, 4, 0, 0), 0);
    orvane::VSTDLLCache* cache = orvane::VSTDLLCache::getInstance();
    orvane::platform::Bundle* bundle = cache->getDLLRefForFile(plugin);
    ASSERT_NE(bundle, nullptr);
    ASSERT_TRUE(bundle->loadExecutable());
    // Finding the entry point shows that the code is really loaded, which gives the mapping check
    // after shutdown its meaning.
    ASSERT_NE(bundle->findEntryPoint({"VSTPluginMain"}), nullptr);
    EXPECT_EQ(cache->referenceCount(plugin), 1);

    EXPECT_EQ(engine->opcode(kOV_Engine_Shutdown, nullptr, nullptr, 0, 0, 0, 0), 0);
    orvane::EngineManager::deleteInstance();
    // peekInstance() has to be used here: getInstance() would create a new cache and hide whether
    // the old one was destroyed.
    EXPECT_EQ(orvane::VSTDLLCache::peekInstance(), nullptr);
    EXPECT_TRUE(orvane::test::isMapped(plugin));
    // This call does create a new, empty cache, which is why the count is 0 and why the test
    // deletes the instance again at its end.
    EXPECT_EQ(orvane::VSTDLLCache::getInstance()->referenceCount(plugin), 0);
    orvane::VSTDLLCache::deleteInstance();
}

}  // namespace
