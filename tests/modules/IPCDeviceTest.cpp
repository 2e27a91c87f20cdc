/*
 * Plays the ReWire device against a peer in a second process, with the real graph and device
 * manager in between. The fixture hands the device to the device manager and starts and stops
 * playback through it; the tests then read the log, the device's flags and the peer's result. A
 * successful play needs buffers while the call still waits, so the peer runs on a helper thread
 * during the start and on the test's own thread afterwards. An output that still reads 7 was left
 * alone, and 0 is silence written by the graph.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <memory>

#include "context/Instance.h"
#include "devices/DeviceManager.h"
#include "graph/GraphManager.h"
#include "ipc/IpcTestSupport.h"
#include "ipc/LinkTestSupport.h"
#include "ipc/PeerProcess.h"
#include "modules/DSPInfo.h"
#include "modules/IPCDevice.h"
#include "support/ScopedLog.h"

using namespace orvane;
using orvane::test::eventually;
using orvane::test::PeerProcess;
using orvane::test::PeerResult;
using orvane::test::PeerRun;

namespace {

using Clock = std::chrono::steady_clock;

// The ReWire device of an engine context at 44100 Hz and 512 frames, with a
// forked peer that has not registered yet, and the real graph and device manager.
class IPCDeviceConcurrency : public ::testing::Test {
protected:
    void SetUp() override
    {
        _context.init(44100, 512);
        GraphManager::getInstance()->init(0, 2, &_context, _context.getDSPInfo(), false);
        DeviceManager::getInstance()->addContext(&_context);
        _device = new IPCDevice();
        _device->setContext(&_context);
        _device->init(&_context, _context.getDSPInfo());
        DeviceManager::getInstance()->setIPCDevice(&_context, _device);
    }

    void TearDown() override
    {
        // Playback has to end while the device still exists, because the device manager was given
        // this same pointer. When nothing plays any more, no stop is requested.
        if (DeviceManager::getInstance()->isPlaying(&_context, true))
            DeviceManager::getInstance()->playStopReq(&_context, false);
        delete _device;
        DeviceManager::getInstance()->removeContext(&_context);
        DeviceManager::deleteInstance();
        GraphManager::deleteInstance();
    }

    bool play() { return DeviceManager::getInstance()->playStopReq(&_context, true); }
    bool stop() { return DeviceManager::getInstance()->playStopReq(&_context, false); }

    // Starts playing with a peer that runs buffers during the start.
    bool playWithPeer(const PeerRun& run, PeerResult& result)
    {
        // play() blocks while it waits for a first buffer, so the peer runs beside it. The thread
        // uses the caller's run and result by reference; the join ends that use and makes the
        // result readable.
        std::thread driver([&] { result = _peer.run(run); });
        bool playing = play();
        driver.join();
        return playing;
    }

    // Members are built in this order and destroyed in reverse, so the home and the log outlast
    // the peer and the context.
    test::ScopedHome _home;
    test::ScopedLog _log;
    PeerProcess _peer;
    Instance _context;
    IPCDevice* _device = nullptr;
};

}  // namespace

TEST_F(IPCDeviceConcurrency, NoPeerFailsThePlayAfterItsWaits)
{
    auto start = Clock::now();
    EXPECT_FALSE(play());
    // A lower bound: with no peer registered, the play must not give up before nearly six seconds
    // of waiting.
    EXPECT_GE(Clock::now() - start, std::chrono::milliseconds(5900));
    EXPECT_TRUE(_log.contains('E', "sem timeout!"));
    EXPECT_TRUE(_log.contains('I', "onPlay() waitTimeout!"));
    EXPECT_TRUE(_log.contains('I', "IPCDevice::killServer() stream stopped!"));
    EXPECT_FALSE(_device->isPlaying());
    EXPECT_FALSE(DeviceManager::getInstance()->isPlaying(&_context, true));
}

TEST_F(IPCDeviceConcurrency, MutePeerFailsThePlay)
{
    ASSERT_TRUE(_peer.start());
    // The peer has registered but is never told to run, so the attach succeeds and no buffer
    // follows. The failed play must also leave no server running.
    EXPECT_FALSE(play());
    EXPECT_TRUE(_log.contains('I', "Server::attachToClient mach_msg succeed"));
    EXPECT_TRUE(_log.contains('I', "onPlay() waitTimeout!"));
    EXPECT_FALSE(_device->isServerRunning());
}

TEST_F(IPCDeviceConcurrency, PeerBuffersRenderAndADeadPeerEndsTheLink)
{
    ASSERT_TRUE(_peer.start());
    PeerRun run;
    run.buffers = 20;
    PeerResult result;
    auto start = Clock::now();
    ASSERT_TRUE(playWithPeer(run, result));
    // The first buffer came within the first second: no wait on the semaphore.
    EXPECT_LT(Clock::now() - start, std::chrono::milliseconds(3000));
    EXPECT_FALSE(_log.contains('E', "sem timeout!"));
    EXPECT_TRUE(_device->isPlaying());

    result = _peer.run(run);
    EXPECT_EQ(result.exchanges, 20);
    // The graph rendered silence over the peer's pattern.
    EXPECT_EQ(result.firstLeft, 0.0f);
    EXPECT_EQ(result.lastRight, 0.0f);
    EXPECT_TRUE(_log.contains('I', "IPCDevice in its first callback"));

    _peer.kill();
    // The server ends by itself here. stop() comes afterwards and has no live peer left, hence the
    // limit of two seconds.
    EXPECT_TRUE(eventually([&] { return !_device->isServerRunning(); }, 5000));
    EXPECT_TRUE(_log.contains('I', "IPCDevice::connectionDied"));
    auto stopStart = Clock::now();
    EXPECT_TRUE(stop());
    EXPECT_LT(Clock::now() - stopStart, std::chrono::milliseconds(2000));
    EXPECT_FALSE(_device->isPlaying());
}

TEST_F(IPCDeviceConcurrency, StopEndsTheLinkAndTheServerThread)
{
    ASSERT_TRUE(_peer.start());
    PeerRun run;
    PeerResult result;
    ASSERT_TRUE(playWithPeer(run, result));
    EXPECT_TRUE(stop());
    EXPECT_TRUE(_log.contains('I', "IPCDevice::killServer() stream stopped!"));
    EXPECT_TRUE(_log.contains('I', "IPCDevice has Stopped!"));
    EXPECT_TRUE(_log.contains('I', "Server::serverThread out!"));
    run.buffers = 1;
    // Nobody answers a detached peer, so a short timeout keeps this run brief. It is raised again
    // below because the same run drives the restart.
    run.timeoutMs = 300;
    EXPECT_EQ(_peer.run(run).exchanges, 0);  // the peer was detached
    // And it plays again.
    run.buffers = 10;
    run.timeoutMs = 15000;
    ASSERT_TRUE(playWithPeer(run, result));
    EXPECT_EQ(_peer.run(run).exchanges, 10);
}

TEST_F(IPCDeviceConcurrency, RateMismatchIsAnsweredWithoutRenderingAndAsksForAReset)
{
    ASSERT_TRUE(_peer.start());
    PeerRun run;
    run.sampleRate = 48000;
    PeerResult result;
    ASSERT_TRUE(playWithPeer(run, result));  // buffers arrive: the link plays
    result = _peer.run(run);
    EXPECT_EQ(result.exchanges, 10);
    EXPECT_EQ(result.firstLeft, 7.0f);  // the outputs were not touched
    EXPECT_TRUE(_log.contains('E', "dsp mismatch!! client: 512,48000 server: 512,44100"));
    // A differing rate raises the crashed flag, unlike a frame count out of range, which leaves it
    // down.
    EXPECT_TRUE(_device->isCrashed());
}

TEST_F(IPCDeviceConcurrency, UnusablePeerValuesScheduleNoReset)
{
    ASSERT_TRUE(_peer.start());
    PeerRun run;
    // 12345 differs from 44100, so the mismatch is still logged, but it is refused as a new rate.
    run.sampleRate = 12345;
    PeerResult result;
    ASSERT_TRUE(playWithPeer(run, result));
    EXPECT_EQ(_peer.run(run).exchanges, 10);
    EXPECT_TRUE(_log.contains('E', "dsp mismatch!! client: 512,12345 server: 512,44100"));
    EXPECT_TRUE(_log.contains('E', "cannot be used, no reset"));
    _device->nonGUIIdle();  // nothing to reset: the engine keeps its format
    EXPECT_EQ(_context.getDSPInfo()->_sampleRateInt, 44100);
}

TEST_F(IPCDeviceConcurrency, OutOfRangeFrameCountsAreAnsweredWithoutRenderingAndLoggedOnce)
{
    ASSERT_TRUE(_peer.start());
    PeerRun run;
    PeerResult result;
    ASSERT_TRUE(playWithPeer(run, result));
    // 0 and -3 lie below the range, 513 is one past the maximum of 512 and 100000 far beyond it.
    // Four runs of three buffers make 12 bad ones, each answered, yet they leave a single log
    // line.
    for (int32_t frames : {0, -3, 513, 100000}) {
        run.numFrames = frames;
        run.buffers = 3;
        result = _peer.run(run);
        EXPECT_EQ(result.exchanges, 3) << frames;
    }
    size_t lines = 0;
    for (const std::string& m : _log.messages('E'))
        if (m.find("out of range 1..512, answered without rendering") != std::string::npos)
            ++lines;
    EXPECT_EQ(lines, 1u);
    // A good buffer still renders afterwards, over numFrames only.
    run.numFrames = 100;
    result = _peer.run(run);
    EXPECT_EQ(result.exchanges, 3);
    EXPECT_EQ(result.lastLeft, 0.0f);
    EXPECT_EQ(result.beyondLeft, 7.0f);
    EXPECT_FALSE(_device->isCrashed());
}

TEST_F(IPCDeviceConcurrency, ChannelNamesReachThePeerOnce)
{
    ASSERT_TRUE(_peer.start());
    PeerRun run;
    PeerResult result;
    ASSERT_TRUE(playWithPeer(run, result));
    // Zeroing the record supplies the string ends: 31 bytes of the channel name are set below and
    // byte 31 stays 0.
    ReWireChannels record{};
    record.changed = 1;
    record.channelEnabled[0] = 1u << 31;  // bus 1, channel 15
    record.busNameChanged = 1u << 7;
    std::strcpy(record.busName[7], "Bus seven");
    std::memset(record.channelName[5], 'x', 31);  // a 31-character name
    record.channelNameChanged[0] = 1u << 5;
    _device->setReWireChannelsInfo(&record);
    run.buffers = 5;
    result = _peer.run(run);
    // Five buffers pass, but the change shows up once.
    EXPECT_EQ(result.namesChangedSeen, 1u);
    EXPECT_EQ(result.names.channelEnabled[0], 1u << 31);
    EXPECT_EQ(result.names.busNameChanged, 1u << 7);
    // Reading at byte 288 instead of through the member also pins the name's place in the shared
    // layout.
    EXPECT_STREQ(reinterpret_cast<const char*>(&result.names) + 288, "Bus seven");
    EXPECT_EQ(std::string(result.names.channelName[5]), std::string(31, 'x'));
    EXPECT_EQ(result.names.channelName[5][31], '\0');
}
