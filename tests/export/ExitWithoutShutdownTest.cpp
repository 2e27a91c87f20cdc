#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "ipc/PeerProcess.h"
#include "ipc/ReWireParams.h"
#include "support/ChildProcess.h"
#include "support/JackServer.h"
#include "support/PluginFolder.h"
#include "support/ScopedHome.h"
#include "support/ScopedLog.h"
#include "support/SoundFileCheck.h"

using namespace orvane::test;

namespace {

constexpr int kBlock = 512;
// The master strip's gain and pan ramps are over by here.
constexpr int64_t kSettledFrame = 1024;

struct ExitCase {
    const char* state;
    const char* ending;
    bool records;
    bool pluginsPlay = false;  // the recording is more than the host's signal
};

std::string describe(const ExitCase& c)
{
    return std::string(c.state) + " " + c.ending + (c.records ? " recording" : "");
}

// The engine log the child left somewhere below root.
std::vector<std::string> childLog(const std::string& root)
{
    for (const auto& entry : std::filesystem::recursive_directory_iterator(root))
        if (entry.path().filename() == "OrvaneEngine_x64.log")
            return logFileLines(entry.path().string());
    return {};
}

uint32_t le32(const std::vector<uint8_t>& bytes, size_t at)
{
    return uint32_t(bytes[at]) | uint32_t(bytes[at + 1]) << 8 | uint32_t(bytes[at + 2]) << 16 |
           uint32_t(bytes[at + 3]) << 24;
}

// A 16-bit stereo WAVE file whose header matches its samples: the RIFF and
// data sizes give the file's length, libsndfile reads at least minFrames,
// and, with the host's constant signal alone, every frame from the settled
// one on holds it.
void expectCompleteRecording(const std::string& path, int64_t minFrames, bool constantSignal)
{
    const std::vector<uint8_t> bytes = readFileBytes(path);
    ASSERT_GE(bytes.size(), 44u);
    ASSERT_EQ(headerKind(path), "RIFF/WAVE");
    EXPECT_EQ(le32(bytes, 4), bytes.size() - 8) << "RIFF size";
    size_t at = 12;
    while (at + 8 <= bytes.size() && std::memcmp(&bytes[at], "data", 4) != 0)
        at += 8 + le32(bytes, at + 4) + (le32(bytes, at + 4) & 1);
    ASSERT_LE(at + 8, bytes.size()) << "no data chunk";
    const uint32_t dataSize = le32(bytes, at + 4);
    EXPECT_EQ(dataSize, bytes.size() - at - 8) << "data size";

    const SoundFileData data = readWithSndfile(path);
    ASSERT_TRUE(data.ok);
    EXPECT_EQ(data.channels, 2);
    EXPECT_EQ(data.frames, int64_t(dataSize / 4));
    EXPECT_GE(data.frames, minFrames);
    if (!constantSignal)
        return;
    ASSERT_GT(data.frames, kSettledFrame);
    const int32_t left = data.pcm[2 * kSettledFrame], right = data.pcm[2 * kSettledFrame + 1];
    EXPECT_GT(left, 0);
    EXPECT_LT(right, 0);
    int64_t differing = 0;
    for (int64_t frame = kSettledFrame; frame < data.frames; ++frame)
        if (data.pcm[size_t(2 * frame)] != left || data.pcm[size_t(2 * frame + 1)] != right)
            ++differing;
    EXPECT_EQ(differing, 0) << "frames unlike the host signal";
}

bool logHolds(const std::vector<std::string>& log, const std::string& text)
{
    for (const std::string& line : log)
        if (line.find(text) != std::string::npos)
            return true;
    return false;
}

ChildResult runChild(const ExitCase& c, const std::string& recording)
{
    std::vector<std::string> argv = {EXIT_CHILD, c.state, c.ending};
    if (c.records)
        argv.push_back(recording);
    return runChildProcess(argv, std::chrono::seconds(60));
}

// Runs the child in the case's state under home; it must end by itself with
// status 0, its log must show the engine shut down on the way out, and a
// recording must be complete.
void runCase(const ScopedHome& home, const ExitCase& c)
{
    SCOPED_TRACE(describe(c));
    const std::string recording = home.root() + "/exit-" + c.state + "-" + c.ending + ".wav";
    const ChildResult child = runChild(c, recording);
    ASSERT_EQ(child.status, 0) << child.output;
    long long blocks = -1;
    ASSERT_EQ(std::sscanf(child.output.c_str(), "blocks %lld", &blocks), 1) << child.output;

    const std::vector<std::string> log = childLog(home.root());
    ASSERT_FALSE(log.empty());
    EXPECT_TRUE(logHolds(log, "The process ends without kOV_Engine_Shutdown: the engine shuts down"));
    EXPECT_NE(log.back().find("OrvaneEngine_x64.log closed on"), std::string::npos)
        << "the shut-down ran to its end: " << log.back();
    if (c.records)
        expectCompleteRecording(recording, (blocks - 1) * kBlock, !c.pluginsPlay);
}

}  // namespace

TEST(ExitWithoutShutdown, InitialisedOrOfflineEngineLetsTheProcessEndNormally)
{
    ScopedHome home;
    for (const ExitCase& c : {ExitCase{"initialised", "return", false}, ExitCase{"initialised", "exit", false},
                              ExitCase{"offline", "return", false}, ExitCase{"offline", "exit", true},
                              ExitCase{"offline", "exit-on-thread", true}})
        runCase(home, c);
}

TEST(ExitWithoutShutdown, PlayingOnJackLetsTheProcessEndNormally)
{
    ScopedHome home;
    JackServer server;
    ASSERT_TRUE(server.ready()) << server.log();
    for (const ExitCase& c : {ExitCase{"jack", "exit", false}, ExitCase{"jack", "return", true}})
        runCase(home, c);
}

TEST(ExitWithoutShutdown, ReWireWithItsPeerAttachedLetsTheProcessEndNormally)
{
    ScopedHome home;
    ASSERT_TRUE(orvane::ipc::setCommonPath());
    ASSERT_TRUE(orvane::ipc::writeParamsFile(orvane::ipc::paramsFilePath(), 44100, 512));
    for (const ExitCase& c : {ExitCase{"rewire", "exit", false}, ExitCase{"rewire", "return", true}}) {
        // The peer runs buffers until the engine is gone; it is ended afterwards.
        PeerProcess peer;
        ASSERT_TRUE(peer.start());
        PeerRun run;
        run.buffers = 100000;
        run.timeoutMs = 60000;
        std::thread driver([&peer, run] { peer.run(run); });
        runCase(home, c);
        peer.kill();
        driver.join();
    }
}

// Plug-ins rendering at the exit: they are closed while they and their
// static objects still exist.
TEST(ExitWithoutShutdown, RenderingVSTPluginsLetsTheProcessEndNormally)
{
    ScopedHome home;
    PluginFolder plugins;
    plugins.installDebian("Kars-vst.so");
    plugins.installDebian("MVerb-vst.so");
    for (const ExitCase& c : {ExitCase{"vst", "exit", true, true}, ExitCase{"vst", "return", false}})
        runCase(home, c);
}

// The audio thread itself calls exit() from the process function: a stop
// would wait for that very block, so the engine is left running to the end.
TEST(ExitWithoutShutdown, ExitFromTheProcessFunctionEndsWithoutWaitingForItsOwnBlock)
{
    ScopedHome home;
    const ExitCase c{"offline", "exit-in-process", false};
    const ChildResult child = runChild(c, "");
    ASSERT_EQ(child.status, 0) << child.output;
    const std::vector<std::string> log = childLog(home.root());
    EXPECT_TRUE(logHolds(log, "The process ends from the process function: the engine is left running"));
    EXPECT_FALSE(logHolds(log, "kOV_Engine_Shutdown"));
}
