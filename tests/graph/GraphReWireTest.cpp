#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <thread>

#include "ipc/PeerProcess.h"
#include "ipc/ReWireParams.h"
#include "support/ScopedHome.h"
#include "support/TestHost.h"

using namespace orvane;
using namespace orvane::test;

namespace {

// The engine in ReWire mode (its parameters file lies in the common folder),
// linked with a forked peer through the ReWire device that the graph owns.
class GraphReWire : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(ipc::setCommonPath());
        ASSERT_TRUE(ipc::writeParamsFile(ipc::paramsFilePath(), 44100, 512));
        _peer = std::make_unique<PeerProcess>();  // forked before the engine starts threads
        _host = std::make_unique<TestHost>();
        ASSERT_EQ(_host->initialize(0, 2), 0);
        int mode = 0;
        ASSERT_EQ(_host->call(kOV_Engine_ReWire_Mode_Get, &mode), 0);
        ASSERT_EQ(mode, 1);
        ASSERT_EQ(_host->installProcessFunction(), 0);
        // Host buffer B reaches the output as it is: no strip lies behind it.
        _host->setProcessHook([](OVMIDIEvents*, OVSyncInfo*, double, int frames, float**, float**, float** mixB) {
            for (int i = 0; i < frames; ++i) {
                mixB[0][i] = 0.5f;
                mixB[1][i] = -0.25f;
            }
        });
        ASSERT_TRUE(_peer->start());
    }

    // The shut-down stops the link and the graph deletes its ReWire device.
    void TearDown() override
    {
        if (_host) {
            EXPECT_EQ(_host->shutdown(), 0);
        }
        _host.reset();
        _peer.reset();
    }

    // Plays while the peer runs the first buffer, which the device takes
    // before it plays.
    bool play()
    {
        PeerRun first;
        first.buffers = 1;
        std::thread peer([&] { _peer->run(first); });
        const int result = _host->call(kOV_Engine_Audio_Start);
        peer.join();
        return result == 0;
    }

    int nameBus(int bus, const char* name)
    {
        return _host->call(kOV_Engine_ReWire_Bus_Name_Set, const_cast<char*>(name), nullptr, bus);
    }

    ScopedHome _home;
    std::unique_ptr<PeerProcess> _peer;
    std::unique_ptr<TestHost> _host;
};

// Names and enables set before the link and between buffers reach the peer
// at the next rendered buffer, once per change, with the whole record.
TEST_F(GraphReWire, ChannelNamesReachThePeerOncePerChange)
{
    ASSERT_EQ(nameBus(7, "Bus seven"), 0);
    ASSERT_EQ(_host->call(kOV_Engine_ReWire_Channel_Enable, nullptr, nullptr, 1, 15, 1), 0);
    const std::string longName(40, 'x');
    ASSERT_EQ(_host->call(kOV_Engine_ReWire_Channel_Name_Set, const_cast<char*>(longName.c_str()), nullptr, 0, 5), 0);

    ASSERT_TRUE(play());
    PeerRun run;
    run.buffers = 5;
    PeerResult result = _peer->run(run);
    ASSERT_EQ(result.exchanges, 5);
    EXPECT_EQ(result.firstLeft, 0.5f);
    EXPECT_EQ(result.lastRight, -0.25f);
    EXPECT_EQ(result.namesChangedSeen, 1u);
    EXPECT_EQ(result.names.channelEnabled[0], 1u << 31);
    EXPECT_EQ(result.names.busNameChanged, 1u << 7);
    EXPECT_EQ(result.names.channelNameChanged[0], 1u << 5);
    EXPECT_STREQ(result.names.busName[7], "Bus seven");
    EXPECT_EQ(std::string(result.names.channelName[5]), std::string(31, 'x'));

    // A later change carries only its own mask bit, with every name and enable.
    ASSERT_EQ(nameBus(2, "Keys"), 0);
    result = _peer->run(run);
    ASSERT_EQ(result.exchanges, 5);
    EXPECT_EQ(result.namesChangedSeen, 1u);
    EXPECT_EQ(result.names.busNameChanged, 1u << 2);
    EXPECT_EQ(result.names.channelNameChanged[0], 0u);
    EXPECT_STREQ(result.names.busName[2], "Keys");
    EXPECT_STREQ(result.names.busName[7], "Bus seven");
    EXPECT_EQ(result.names.channelEnabled[0], 1u << 31);
}

// A buffer the peer does not want rendered still hands changed names over.
TEST_F(GraphReWire, AnUnrenderedBufferStillHandsTheNamesOver)
{
    ASSERT_TRUE(play());
    PeerRun run;
    run.buffers = 3;
    ASSERT_EQ(_peer->run(run).exchanges, 3);
    ASSERT_EQ(nameBus(0, "Main"), 0);
    run.renderFlag = 1;
    PeerResult result = _peer->run(run);
    ASSERT_EQ(result.exchanges, 3);
    EXPECT_EQ(result.lastLeft, 0.0f);
    EXPECT_EQ(result.namesChangedSeen, 1u);
    EXPECT_STREQ(result.names.busName[0], "Main");
}

} // namespace
