/*
 * Follows the engine from startup to shutdown and again through a second life in the same process.
 * The tests check the names it asks the host for, the folders and log it creates, the refusal of
 * repeated or badly sized initialize calls, and that its threads are gone afterwards. Settings
 * such as host names or a user folder are given before initialize, because they decide where the
 * log goes. The log is then read back from disk as evidence of what the engine did.
 */
#include <gtest/gtest.h>

#include <dirent.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "support/ScopedHome.h"
#include "support/TestHost.h"

using orvane::test::ScopedHome;
using orvane::test::TestHost;
namespace fs = std::filesystem;

namespace {

using orvane::test::logFileLines;

// True when a message of the given level equals the text in full, so "kOV_Engine_Initialize" is
// not found in "kOV_Engine_Initialize OK".
bool logHas(const std::string& path, char level, const std::string& message)
{
    const auto all = orvane::test::logFileMessages(path, level);
    return std::find(all.begin(), all.end(), message) != all.end();
}

// Linux keeps one entry in this folder for each thread of the process.
std::size_t threadCount()
{
    std::size_t count = 0;
    for ([[maybe_unused]] const auto& entry : fs::directory_iterator("/proc/self/task"))
        ++count;
    return count;
}

// Polls every 10 ms for up to 30 seconds, because a finished thread can stay listed for a moment.
// Having fewer threads than expected also counts as success.
bool waitForThreadCount(std::size_t expected)
{
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (threadCount() > expected) {
        if (std::chrono::steady_clock::now() > end)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
}

// Leaves the engine down, so that a test can set names or a folder before it calls initialize. The
// default arguments of engineFolder are the names used when the host supplies none.
class EngineLifecycle : public ::testing::Test {
protected:
    std::string engineFolder(const std::string& company = "Lumetra", const std::string& application = "Scorra 2013")
    {
        return _home.dataHome() + "/" + company + "/" + application + "/OrvaneEngine";
    }
    std::string logPath(const std::string& folder) { return folder + "/OrvaneEngine_x64.log"; }

    ScopedHome _home;
    TestHost _host;
};

}  // namespace

TEST_F(EngineLifecycle, InitializeAsksTheHostForItsNamesAndBuildsTheEngineFolder)
{
    _host.setApplicationName("Studio One");
    _host.setCompanyName("Acme");
    ASSERT_EQ(_host.initialize(), 0);

    const auto names = _host.callbacks();
    // Fatal on purpose: the lines below index the first two callbacks.
    ASSERT_GE(names.size(), 2u);
    EXPECT_EQ(names[0].code, kOV_Host_ApplicationName_Get);
    EXPECT_EQ(names[1].code, kOV_Host_CompanyName_Get);
    for (int i = 0; i < 2; ++i) {
        // The host is told a size of 100. The next test shows that 99 characters of a longer name
        // survive, which leaves one for the terminator.
        EXPECT_EQ(names[i].i1, 100);
        EXPECT_EQ(names[i].userData, nullptr);
    }
    const std::string folder = engineFolder("Acme", "Studio One");
    EXPECT_TRUE(fs::is_directory(folder));
    EXPECT_TRUE(fs::is_directory(_home.dataHome() + "/Acme/Common"));
    const auto lines = logFileLines(logPath(folder));
    ASSERT_GE(lines.size(), 2u);
    EXPECT_NE(lines[0].find(logPath(folder) + " opened on: "), std::string::npos);
    EXPECT_TRUE(logHas(logPath(folder), 'I', "version : v1.2.0.14-LT"));
    EXPECT_TRUE(logHas(logPath(folder), 'I', "kOV_Engine_Initialize OK"));
    EXPECT_FALSE(logHas(logPath(folder), 'I', "kOV_Engine_Initialize")) << "written before the log opened";

    EXPECT_EQ(_host.shutdown(), 0);
    // The log is read again because the closing line is written during shutdown.
    const auto closed = logFileLines(logPath(folder));
    EXPECT_NE(closed.back().find(" closed on: "), std::string::npos);
}

TEST_F(EngineLifecycle, HostNamesBecomeOneFolderNameEach)
{
    struct Case {
        std::string application, company, applicationFolder, companyFolder;
    };
    // Empty names, "." and ".." fall back to the defaults. A slash becomes a colon, so
    // "../../escape" turns into the single folder name "..:..:escape" and cannot climb to a parent
    // folder. A name of 100 characters is cut to 99.
    const std::vector<Case> cases = {
        {"", "", "Scorra 2013", "Lumetra"},
        {std::string(100, 'x'), "A/B", std::string(99, 'x'), "A:B"},
        {"..", ".", "Scorra 2013", "Lumetra"},
        {"../../escape", "Co", "..:..:escape", "Co"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.application + " / " + c.company);
        // A new host for each case, since the names are asked for during initialize.
        TestHost host;
        host.setApplicationName(c.application);
        host.setCompanyName(c.company);
        ASSERT_EQ(host.initialize(), 0);
        EXPECT_TRUE(fs::is_directory(engineFolder(c.companyFolder, c.applicationFolder)));
        EXPECT_EQ(host.shutdown(), 0);
    }
    EXPECT_FALSE(fs::exists(_home.root() + "/escape"));
}

TEST_F(EngineLifecycle, UserFolderTakesAnExistingFolderOnly)
{
    orvane::test::ScratchDir given;
    const std::string file = given.path() + "/plain-file";
    std::ofstream(file) << "x";
    EXPECT_EQ(_host.call(kOV_Engine_UserFolder_Set), 1);
    EXPECT_EQ(_host.lastError(), "Input parameter is null");
    EXPECT_EQ(_host.call(kOV_Engine_UserFolder_Set, const_cast<char*>(file.c_str())), 1);
    EXPECT_EQ(_host.lastError(), "Not a folder");
    const std::string missing = given.path() + "/missing";
    EXPECT_EQ(_host.call(kOV_Engine_UserFolder_Set, const_cast<char*>(missing.c_str())), 1);
    EXPECT_EQ(_host.lastError(), "Not a folder");

    // A user folder is used as it stands: the log lies directly in it, with no company or
    // application folder in between.
    EXPECT_EQ(_host.call(kOV_Engine_UserFolder_Set, const_cast<char*>(given.path().c_str())), 0);
    ASSERT_EQ(_host.initialize(), 0);
    EXPECT_TRUE(fs::exists(logPath(given.path())));
    EXPECT_FALSE(fs::exists(_home.dataHome() + "/Lumetra")) << "no Application Support folder is made";
    // The call came before initialize opened the log, so its name cannot be there.
    EXPECT_FALSE(logHas(logPath(given.path()), 'I', "kOV_Engine_UserFolder_Set"));
    EXPECT_EQ(_host.shutdown(), 0);
}

TEST_F(EngineLifecycle, SecondInitializeIsRefusedAndTheEngineKeepsRunning)
{
    ASSERT_EQ(_host.initialize(), 0);
    EXPECT_EQ(_host.initialize(), 1);
    EXPECT_TRUE(logHas(logPath(engineFolder()), 'E', "kOV_Engine_Initialize: ALREADY INIT??"));
    EXPECT_EQ(_host.lastError(), "Engine is already initialized");
    // An accepted idle call proves that the refused initialize did not disturb the running engine.
    EXPECT_EQ(_host.call(kOV_Engine_Idle), 0);
    EXPECT_EQ(_host.shutdown(), 0);
}

TEST_F(EngineLifecycle, ShutdownTwiceMeetsAFreshEngineManager)
{
    ASSERT_EQ(_host.initialize(), 0);
    EXPECT_EQ(_host.shutdown(), 0);
    // The second shutdown has no running engine to stop and answers 1.
    EXPECT_EQ(_host.shutdown(), 1);
    // A fresh engine manager is not initialised.
    EXPECT_EQ(_host.call(kOV_Engine_Idle), 1);
    EXPECT_EQ(_host.lastError(), "Engine is not initialized");
}

TEST_F(EngineLifecycle, NullCallbackStillInitialisesAndShutsDown)
{
    // Uses the raw opcode so that no host callback is passed. The engine must then manage without
    // asking for names, and the second call must still be refused.
    ASSERT_EQ(_host.call(kOV_Engine_Initialize, nullptr, nullptr, 2, 4), 0);
    EXPECT_EQ(_host.call(kOV_Engine_Initialize, nullptr, nullptr, 2, 4), 1);
    EXPECT_EQ(_host.call(kOV_Engine_Idle), 0);
    EXPECT_EQ(_host.shutdown(), 0);
    EXPECT_EQ(_host.shutdown(), 1);
}

TEST_F(EngineLifecycle, BadBusOrPositionCountsAreRefused)
{
    // Covers a negative and an excessive value for each count; 1 << 20 is 1048576 positions.
    for (auto [buses, positions] : std::vector<std::pair<int, int>>{{-1, 4}, {2, -1}, {100000, 4}, {2, 1 << 20}}) {
        EXPECT_EQ(_host.initialize(buses, positions), 1) << buses << " " << positions;
        EXPECT_EQ(_host.lastError(), "Invalid parameter value");
    }
    // An empty callback list shows that the counts are checked before the host is asked for its
    // names.
    EXPECT_TRUE(_host.callbacks().empty()) << "nothing was stored or asked";
    // Zero buses and zero positions are valid, so the lower limit lies between -1 and 0.
    EXPECT_EQ(_host.initialize(0, 0), 0);
    EXPECT_EQ(_host.shutdown(), 0);
}

TEST_F(EngineLifecycle, ProcessFunctionChecksItsPointerBeforeItLogs)
{
    ASSERT_EQ(_host.initialize(), 0);
    // The missing log line shows that the null check comes first; the valid call further down does
    // log its name.
    EXPECT_EQ(_host.call(kOV_Engine_ProcessFunction_Set), 1);
    EXPECT_EQ(_host.lastError(), "Input parameter is null");
    EXPECT_FALSE(logHas(logPath(engineFolder()), 'I', "kOV_Engine_ProcessFunction_Set"));
    EXPECT_EQ(_host.installProcessFunction(), 0);
    EXPECT_TRUE(logHas(logPath(engineFolder()), 'I', "kOV_Engine_ProcessFunction_Set"));
    EXPECT_EQ(_host.shutdown(), 0);
}

TEST_F(EngineLifecycle, EngineOpcodesAnswer1BeforeInitializeAndAfterShutdown)
{
    int mode = -1;
    // The ReWire mode and the version can be read without an initialized engine, unlike the idle
    // opcode below.
    EXPECT_EQ(_host.call(kOV_Engine_ReWire_Mode_Get, &mode), 0);
    EXPECT_EQ(mode, 0);
    EXPECT_EQ(_host.version(), "v1.2.0.14-LT");
    for (int pass = 0; pass < 2; ++pass) {
        EXPECT_EQ(_host.call(kOV_Engine_Idle), 1);
        EXPECT_EQ(_host.lastError(), "Engine is not initialized");
        ASSERT_EQ(_host.initialize(), 0);
        ASSERT_EQ(_host.shutdown(), 0);
    }
}

TEST_F(EngineLifecycle, TwiceInOneProcessWithFreshLogAndNoThreadsLeft)
{
    // Taken before the first start, so threads owned by the test program itself are not blamed on
    // the engine.
    const std::size_t before = threadCount();
    for (int lifetime = 0; lifetime < 2; ++lifetime) {
        SCOPED_TRACE(lifetime);
        ASSERT_EQ(_host.initialize(), 0);
        ASSERT_EQ(_host.call(kOV_Engine_Offline_Set, nullptr, nullptr, 1, 0), 0);  // one more thread
        EXPECT_GT(threadCount(), before);
        ASSERT_EQ(_host.shutdown(), 0);
        EXPECT_TRUE(waitForThreadCount(before)) << threadCount() << " threads, " << before << " before";
        const auto lines = logFileLines(logPath(engineFolder()));
        ASSERT_FALSE(lines.empty());
        EXPECT_NE(lines[0].find(" opened on: "), std::string::npos);
        // A log that was appended to would hold two opening lines in the second lifetime.
        EXPECT_EQ(std::count_if(lines.begin(), lines.end(),
                                [](const std::string& l) { return l.find(" opened on: ") != std::string::npos; }),
                  1)
            << "each lifetime truncates the log";
    }
}
