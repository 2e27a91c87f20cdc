#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <thread>

#include "ipc/IpcTestSupport.h"
#include "ipc/LinkTestSupport.h"
#include "ipc/PeerProcess.h"
#include "platform/machport/Bootstrap.h"
#include "platform/machport/VirtualMemory.h"
#include "support/ScopedLog.h"

using namespace orvane;
using namespace orvane::ipc;
using namespace orvane::machport;
using orvane::test::eventually;
using orvane::test::forkChild;
using orvane::test::PeerBuffer;
using orvane::test::RecordingListener;
using orvane::test::ScopedHome;
using orvane::test::Signal;
using orvane::test::waitChild;

namespace {

using Clock = std::chrono::steady_clock;

// A hand-written peer: the service registered on a raw port.
PortName registerRawPeer() { return orvane::test::registerServicePort(kServiceName); }

Return receive(PortName port, ReceiveBuffer& buffer, uint32_t ms)
{
    return message(&buffer.header, kRcvMsg | kRcvTimeout, 0, sizeof buffer, port, ms);
}

int32_t request(PortName destination, PortName reply, int32_t id, uint32_t ms)
{
    ReceiveBuffer buffer;
    buffer.header = bareMessage(kRequestBits, destination, reply, id);
    Return r = message(&buffer.header, kSendMsg | kRcvMsg | kSendTimeout | kRcvTimeout, sizeof(MessageHeader),
                       sizeof buffer, reply, ms);
    return r == kSuccess ? buffer.header.id : -1;
}

}  // namespace

TEST(IPCServer, NoPeerRegistered)
{
    ScopedHome home;
    RecordingListener listener;
    Server server(&listener);
    EXPECT_FALSE(server.attachToClient());
    EXPECT_FALSE(server.hasThread());
    EXPECT_EQ(listener.deaths.load(), 2);
    // A second detach sends nothing, joins nothing and reports the end once more.
    EXPECT_TRUE(server.detachFromClient());
    EXPECT_EQ(listener.deaths.load(), 3);
}

TEST(IPCServer, MutePeerTimesOutAndTheThreadWatchesIt)
{
    ScopedHome home;
    test::ScopedLog log;
    Signal ready, done;
    pid_t child = forkChild([&] {
        if (registerRawPeer() == kNullPort)
            return 1;
        ready.post();
        done.wait(30000);
        return 0;
    });
    ASSERT_EQ(ready.wait(), 1);
    RecordingListener listener;
    Server server(&listener);
    auto start = Clock::now();
    EXPECT_FALSE(server.attachToClient());
    EXPECT_GE(Clock::now() - start, std::chrono::milliseconds(900));
    EXPECT_TRUE(server.hasThread());
    EXPECT_TRUE(eventually([&] { return log.contains('E', "Server::serverThread mach_msg timed_out"); }, 5000));
    EXPECT_EQ(listener.deaths.load(), 1);
    EXPECT_TRUE(server.detachFromClient());
    EXPECT_FALSE(server.hasThread());
    done.post();
    EXPECT_EQ(waitChild(child), 0);
}

// The engine's messages as a peer receives them, and the server's answers.
TEST(IPCServer, MessageSetSeenByARawPeer)
{
    ScopedHome home;
    Signal ready, exchanged, detached;
    pid_t child = forkChild([&]() -> int {
        PortName service = registerRawPeer();
        if (service == kNullPort)
            return 1;
        ready.post();
        ReceiveBuffer in;
        if (receive(service, in, 10000) != kSuccess)
            return 2;
        AttachRequestMessage attach;
        std::memcpy(&attach, &in, sizeof attach);
        if (attach.header.id != kAttachRequest || attach.header.size != 80 ||
            (attach.header.bits & kMsgComplex) == 0 || remoteBits(attach.header.bits) != kMoveSendOnce ||
            attach.descriptorCount != 3 || attach.sharedMemSize != 528384 || attach.sharedNamesSize != 8192)
            return 3;
        void* mem = nullptr;
        void* names = nullptr;
        if (vmMap(mem, attach.sharedMemSize, attach.sharedMemPort.name, kVmProtRead | kVmProtWrite) != kSuccess ||
            vmMap(names, attach.sharedNamesSize, attach.sharedNamesPort.name, kVmProtRead | kVmProtWrite) != kSuccess)
            return 4;
        MessageHeader reply = replyTo(in.header, kAttachReply);
        if (message(&reply, kSendMsg | kSendTimeout, sizeof reply, 0, kNullPort, 1000) != kSuccess)
            return 5;
        PortName server = attach.serverPort.name, replyPort = kNullPort;
        if (allocateReceive(replyPort) != kSuccess)
            return 6;
        if (request(server, replyPort, kPingRequest, 2000) != kPingReply)
            return 7;
        // An unknown id gets no answer.
        if (request(server, replyPort, 4711, 300) != -1)
            return 8;
        auto* audio = reinterpret_cast<IPCSharedAudioData*>(static_cast<char*>(mem) + kAudioDataOffset);
        audio->maxbufferSize = 64;
        audio->numFrames = 64;
        if (request(server, replyPort, kProcessRequest, 1000) != kProcessReply)
            return 9;
        if (audio->audio[0] != 1.0f || audio->audio[64] != -1.0f)
            return 10;
        exchanged.post();
        // The detach request carries no reply right.
        if (receive(service, in, 10000) != kSuccess || in.header.id != kDetachRequest || in.header.size != 24 ||
            in.header.remotePort != kNullPort)
            return 11;
        detached.post();
        return 0;
    });
    ASSERT_EQ(ready.wait(), 1);
    RecordingListener listener;
    Server server(&listener);
    ASSERT_TRUE(server.attachToClient());
    // The ping and the unknown id leave the listener alone; the process request reaches it.
    EXPECT_EQ(exchanged.wait(), 1);
    EXPECT_EQ(listener.buffers.load(), 1);
    EXPECT_TRUE(server.detachFromClient());
    EXPECT_EQ(detached.wait(), 1);
    EXPECT_EQ(waitChild(child), 0);
}

// The client end in a forked peer: buffers at the peer's pace, then the peer quits.
TEST(IPCClient, ForkedPeerDrivesBuffersAndItsDeathIsSeen)
{
    ScopedHome home;
    Signal ready, attached;
    pid_t child = forkChild([&]() -> int {
        Client client;
        if (client.process())
            return 1;  // nothing mapped yet
        if (!client.initialize())
            return 2;
        ready.post();
        if (attached.wait(10000) != 1)
            return 3;
        PeerBuffer buffer(128);
        int good = 0;
        for (int i = 0; i < 50; ++i) {
            if (client.process(&buffer) && buffer.lastLeft == static_cast<float>(good + 1) &&
                buffer.lastRight == -static_cast<float>(good + 1))
                ++good;
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        return good == 50 ? 0 : 4;
    });
    ASSERT_EQ(ready.wait(), 1);
    // Any other id on the service port is answered with id 0.
    PortName service = kNullPort;
    ASSERT_EQ(bootstrapLookUp(kServiceName, service), kSuccess);
    PortName reply = kNullPort;
    ASSERT_EQ(allocateReceive(reply), kSuccess);
    EXPECT_EQ(request(service, reply, 999, 2000), 0);
    deallocatePort(service);
    destroyPort(reply);

    RecordingListener listener;
    Server server(&listener);
    ASSERT_TRUE(server.attachToClient());
    attached.post();
    EXPECT_EQ(waitChild(child), 0);
    EXPECT_EQ(listener.buffers.load(), 50);
    // The peer is gone: the server thread reports it and ends.
    EXPECT_TRUE(eventually([&] { return listener.deaths.load() == 2; }, 5000));
    EXPECT_TRUE(eventually([&] { return !server.detachFromClient(0) ? false : true; }, 5000));
    EXPECT_FALSE(server.hasThread());
}

// An engine that died without a detach leaves the client a dead port: the next
// attach pings it, fails and links afresh; a live one is kept.
TEST(IPCClientConcurrency, AttachKeepsALiveLinkAndReplacesADeadOne)
{
    ScopedHome home;
    // The first engine is a child forked before any thread starts here.
    Signal clientReady, engineReady, engineGo;
    pid_t engine = forkChild([&]() -> int {
        if (clientReady.wait(20000) != 1)
            return 3;
        // Never deleted: the engine dies linked.
        auto* listener = new RecordingListener;
        auto* server = new Server(listener);
        if (!server->attachToClient())
            return 1;
        engineReady.post();
        engineGo.wait(20000);
        return eventually([&] { return listener->buffers.load() > 5; }) ? 0 : 2;
    });
    Client client;
    ASSERT_TRUE(client.initialize());
    std::atomic<bool> stop{false};
    std::atomic<int> exchanges{0};
    std::thread audio([&] {
        PeerBuffer buffer(64);
        while (!stop.load()) {
            if (client.process(&buffer))
                ++exchanges;
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
    });
    clientReady.post();
    ASSERT_EQ(engineReady.wait(), 1);
    ASSERT_TRUE(eventually([&] { return exchanges.load() > 5; }));

    RecordingListener listener;
    Server second(&listener);
    EXPECT_TRUE(second.attachToClient());
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    EXPECT_EQ(listener.buffers.load(), 0);  // the live first link was kept

    engineGo.post();
    EXPECT_EQ(waitChild(engine), 0);
    // The first engine is gone; the next attach finds its port dead.
    ASSERT_TRUE(second.attachToClient());
    EXPECT_TRUE(eventually([&] { return listener.buffers.load() > 5; }));
    stop = true;
    audio.join();
}

// Attaches and detaches while the peer's audio thread writes its inputs: the
// mapping it writes to is never taken away under it.
TEST(IPCClientConcurrency, DetachNeverOverlapsAnExchange)
{
    ScopedHome home;
    Client client;
    ASSERT_TRUE(client.initialize());
    std::atomic<bool> stop{false};
    std::atomic<int> exchanges{0};
    std::thread audio([&] {
        PeerBuffer buffer(512);
        while (!stop.load())
            if (client.process(&buffer))
                ++exchanges;
            else
                std::this_thread::sleep_for(std::chrono::microseconds(200));
    });
    RecordingListener listener;
    Server server(&listener);
    for (int i = 0; i < 10; ++i) {
        int before = exchanges.load();
        ASSERT_TRUE(server.attachToClient());
        EXPECT_TRUE(eventually([&] { return exchanges.load() > before; }));
        EXPECT_TRUE(server.detachFromClient());
    }
    stop = true;
    audio.join();
    // A detach may end the link between a render and its reply.
    EXPECT_LE(exchanges.load(), listener.buffers.load());
    EXPECT_GE(exchanges.load(), listener.buffers.load() - 10);
}

// A detach request from the engine ends the forked client's link.
TEST(IPCClient, DetachRequestEndsTheLink)
{
    ScopedHome home;
    test::PeerProcess peer;
    ASSERT_TRUE(peer.start());
    RecordingListener listener;
    Server server(&listener);
    ASSERT_TRUE(server.attachToClient());
    test::PeerRun run;
    run.maxbufferSize = 256;
    run.numFrames = 100;
    run.buffers = 5;
    test::PeerResult result = peer.run(run);
    EXPECT_EQ(result.exchanges, 5);
    EXPECT_EQ(result.firstLeft, 5.0f);
    EXPECT_EQ(result.lastRight, -5.0f);
    EXPECT_EQ(result.beyondLeft, 7.0f);  // past numFrames the peer's own data stays
    EXPECT_TRUE(server.detachFromClient());
    run.buffers = 1;
    run.timeoutMs = 500;
    result = peer.run(run);
    EXPECT_EQ(result.exchanges, 0);
    EXPECT_EQ(listener.buffers.load(), 5);
}
