#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <thread>

#include "ipc/IpcTestSupport.h"
#include "ipc/LinkTestSupport.h"
#include "ipc/PeerProcess.h"
#include "ipc/ReWireParams.h"
#include "platform/machport/VirtualMemory.h"
#include "support/SoundFileCheck.h"
#include "support/TestHost.h"

using namespace orvane;
using orvane::test::eventually;
using orvane::test::PeerProcess;
using orvane::test::PeerResult;
using orvane::test::PeerRun;

namespace {

// The lines of the engine's log somewhere below root that hold text.
size_t countLogLines(const std::string& root, const std::string& text)
{
    size_t count = 0;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(root)) {
        if (entry.path().filename() != "OrvaneEngine_x64.log")
            continue;
        std::ifstream in(entry.path());
        for (std::string line; std::getline(in, line);)
            if (line.find(text) != std::string::npos)
                ++count;
    }
    return count;
}

// Runs the peer on a thread of the test while the engine does something else.
class PeerDriver {
public:
    PeerDriver(PeerProcess& peer, const PeerRun& run) : _thread([&peer, run, this] { result = peer.run(run); }) {}
    ~PeerDriver() { join(); }
    void join()
    {
        if (_thread.joinable())
            _thread.join();
    }
    PeerResult result;

private:
    std::thread _thread;
};

PeerRun longRun(int32_t rate)
{
    PeerRun run;
    run.sampleRate = rate;
    run.buffers = 1500;  // several seconds at the peer's pace, enough for a restart
    run.timeoutMs = 30000;
    return run;
}

}  // namespace

// The engine in ReWire mode with its peer in a second process: buffers at the
// peer's pace with the graph's output, transport, MIDI and names in shared
// memory; a rate mismatch leads to a reset and a restart; a touched parameters
// file restarts the link; the peer's death is noticed and the stop is quick.
TEST(IPCDeviceEndToEnd, PeerDrivesTheEngine)
{
    test::ScopedHome home;
    ASSERT_TRUE(ipc::setCommonPath());
    const std::string paramsPath = ipc::paramsFilePath();
    ASSERT_TRUE(ipc::writeParamsFile(paramsPath, 44100, 512));
    PeerProcess peer;
    ASSERT_TRUE(peer.start());

    test::TestHost host;
    ASSERT_EQ(host.initialize(), 0);
    int reWire = 0;
    ASSERT_EQ(host.call(kOV_Engine_ReWire_Mode_Get, &reWire), 0);
    ASSERT_EQ(reWire, 1);
    ASSERT_EQ(host.installProcessFunction(), 0);
    host.setTransportRequestWord(0x5A);
    host.setProcessHook([](OVMIDIEvents* events, OVSyncInfo* sync, double, int frames, float**, float** mixA, float**) {
        for (int i = 0; i < frames; ++i) {
            mixA[0][i] = 0.25f;
            mixA[1][i] = -0.25f;
        }
        sync->tempo = 133.0;
        events->numEvents = 1;
        events->events[0] = OVMIDIEvent{0x90, 60, 100, 1, 0.0, 0};
    });
    char busName[] = "Main bus";
    char channelName[] = "Lead";
    ASSERT_EQ(host.call(kOV_Engine_ReWire_Bus_Name_Set, busName, nullptr, 7), 0);
    ASSERT_EQ(host.call(kOV_Engine_ReWire_Channel_Enable, nullptr, nullptr, 1, 15, 1), 0);
    ASSERT_EQ(host.call(kOV_Engine_ReWire_Channel_Name_Set, channelName, nullptr, 0, 3), 0);

    PeerRun run;
    run.buffers = 10;
    PeerResult starting;
    {
        PeerDriver driver(peer, run);
        ASSERT_EQ(host.call(kOV_Engine_Audio_Start), 0);
        driver.join();
        starting = driver.result;
    }
    run.buffers = 20;
    PeerResult result = peer.run(run);
    ASSERT_EQ(result.exchanges, 20);
    EXPECT_GT(result.firstLeft, 0.1f);
    EXPECT_LT(result.firstRight, -0.1f);
    EXPECT_EQ(result.lastLeft, result.firstLeft);
    EXPECT_EQ(result.transportRequests, 0x5A);
    EXPECT_EQ(result.syncOut.tempo, 133.0);
    ASSERT_GE(result.midiCount, 1);
    EXPECT_EQ(result.midi[0].status, 0x90);
    EXPECT_EQ(result.midi[0].data1, 60);
    EXPECT_EQ(result.midi[0].data2, 100);
    EXPECT_EQ(result.midi[0].port, 1);
    EXPECT_EQ(result.midi[0].sampleOffset, 0);
    // The names went over once, with their change masks.
    EXPECT_EQ(starting.namesChangedSeen + result.namesChangedSeen, 1u);
    const ipc::IPCSharedNamesData& names = result.namesChangedSeen ? result.names : starting.names;
    EXPECT_STREQ(names.busName[7], "Main bus");
    EXPECT_EQ(names.busNameChanged, 1u << 7);
    EXPECT_EQ(names.channelEnabled[0], 1u << 31);
    EXPECT_STREQ(names.channelName[3], "Lead");
    EXPECT_EQ(names.channelNameChanged[0], 1u << 3);

    // A shorter buffer: only its frames are cleared and rendered.
    run.numFrames = 100;
    result = peer.run(run);
    EXPECT_GT(result.lastLeft, 0.1f);
    EXPECT_EQ(result.beyondLeft, 7.0f);
    // Render flag 1: the host exchange and transport run, the audio stays silent.
    run.numFrames = 512;
    run.renderFlag = 1;
    result = peer.run(run);
    EXPECT_EQ(result.exchanges, 20);
    EXPECT_EQ(result.firstLeft, 0.0f);
    EXPECT_EQ(result.lastRight, 0.0f);
    EXPECT_EQ(result.transportRequests, 0x5A);
    EXPECT_EQ(result.syncOut.tempo, 133.0);
    EXPECT_EQ(result.midiCount, 0);
    run.renderFlag = 0;

    // The peer runs at 48000 Hz: its buffers are answered without rendering,
    // and the next idle resets the engine to the peer's rate and plays again.
    {
        PeerDriver driver(peer, longRun(48000));
        ASSERT_TRUE(eventually(
            [&] { return countLogLines(home.root(), "dsp mismatch!! client: 512,48000 server: 512,44100") > 0; }));
        EXPECT_EQ(host.call(kOV_Engine_Idle), 0);
        driver.join();
        EXPECT_EQ(driver.result.exchanges, 1500);
    }
    auto resets = host.callbacksWithCode(kOV_Host_DSPInfoReset);
    ASSERT_EQ(resets.size(), 1u);
    EXPECT_EQ(resets[0].i1, 48000);
    EXPECT_EQ(resets[0].i2, 512);
    run.sampleRate = 48000;
    result = peer.run(run);
    EXPECT_EQ(result.exchanges, 20);
    EXPECT_GT(result.firstLeft, 0.1f);

    // The peer rewrites the file with the values in use: one restart.
    std::this_thread::sleep_for(std::chrono::milliseconds(1100));
    ASSERT_TRUE(ipc::writeParamsFile(paramsPath, 48000, 512));
    {
        PeerDriver driver(peer, longRun(48000));
        EXPECT_EQ(host.call(kOV_Engine_Idle), 0);
        driver.join();
    }
    EXPECT_EQ(countLogLines(home.root(), "IPCDevice::idle reset detected!"), 1u);
    EXPECT_EQ(countLogLines(home.root(), "IPCDevice::idle reset done!"), 1u);
    EXPECT_EQ(host.callbacksWithCode(kOV_Host_DSPInfoReset).size(), 1u);
    result = peer.run(run);
    EXPECT_EQ(result.exchanges, 20);
    EXPECT_GT(result.firstLeft, 0.1f);

    // The peer dies: the server thread notices, the next idle stops the audio
    // quickly and tells the host.
    const size_t deaths = countLogLines(home.root(), "IPCDevice::connectionDied");
    peer.kill();
    EXPECT_TRUE(eventually([&] { return countLogLines(home.root(), "IPCDevice::connectionDied") > deaths; }));
    EXPECT_TRUE(host.callbacksWithCode(kOV_Host_AudioStopped).empty());
    auto stopStart = std::chrono::steady_clock::now();
    EXPECT_EQ(host.call(kOV_Engine_Idle), 0);
    EXPECT_LT(std::chrono::steady_clock::now() - stopStart, std::chrono::seconds(2));
    EXPECT_EQ(host.callbacksWithCode(kOV_Host_AudioStopped).size(), 1u);
    bool playing = true;
    EXPECT_EQ(host.call(kOV_Engine_Audio_IsPlaying, &playing), 0);
    EXPECT_FALSE(playing);
    EXPECT_EQ(host.call(kOV_Engine_Audio_Stop), 7);
}

// The peer's rate decides the recording's: a file set before a change of the
// peer's rate takes the new one; a change while recording, which the engine
// cannot refuse, ends the recording at the change, its blocks whole under the
// rate they were rendered at, and the stop says so.
TEST(IPCDeviceEndToEnd, RecordingFollowsThePeersRate)
{
    test::ScopedHome home;
    ASSERT_TRUE(ipc::setCommonPath());
    ASSERT_TRUE(ipc::writeParamsFile(ipc::paramsFilePath(), 44100, 512));
    PeerProcess peer;
    ASSERT_TRUE(peer.start());

    test::TestHost host;
    ASSERT_EQ(host.initialize(), 0);
    ASSERT_EQ(host.installProcessFunction(), 0);
    host.setProcessHook([](OVMIDIEvents* events, OVSyncInfo*, double, int frames, float**, float** mixA, float**) {
        events->numEvents = 0;
        for (int i = 0; i < frames; ++i)
            mixA[0][i] = mixA[1][i] = 0.25f;
    });
    const std::string path = home.root() + "/take.wav";
    ASSERT_EQ(host.call(kOV_Engine_Recording_File_Set, const_cast<char*>(path.c_str()), nullptr, 0, 24), 0);
    PeerRun run;
    {
        PeerDriver driver(peer, run);
        ASSERT_EQ(host.call(kOV_Engine_Audio_Start), 0);
    }
    // Each change: the peer's buffers at the other rate, then the idle that resets the engine.
    auto peerChangesRate = [&](int32_t rate, size_t resets) {
        PeerDriver driver(peer, longRun(rate));
        const std::string mismatch = "dsp mismatch!! client: 512," + std::to_string(rate);
        ASSERT_TRUE(eventually([&] { return countLogLines(home.root(), mismatch) > 0; }));
        EXPECT_EQ(host.call(kOV_Engine_Idle), 0);
        driver.join();
        ASSERT_EQ(host.callbacksWithCode(kOV_Host_DSPInfoReset).size(), resets);
    };
    peerChangesRate(48000, 1);

    ASSERT_EQ(host.call(kOV_Engine_Recording_Start), 0);
    run.sampleRate = 48000;
    run.buffers = 20;
    EXPECT_EQ(peer.run(run).exchanges, 20);
    peerChangesRate(44100, 2);
    EXPECT_EQ(host.call(kOV_Engine_Recording_Stop), 1);
    EXPECT_EQ(host.lastError(), "The recording into " + path + " ended when the sample rate changed to 44100 Hz");
    EXPECT_EQ(countLogLines(home.root(), "the sample rate changed from 48000 to 44100 Hz while recording into " + path),
              1u);
    EXPECT_EQ(host.call(kOV_Engine_Audio_Stop), 0);

    const auto data = test::readWithSndfile(path);
    ASSERT_TRUE(data.ok);
    EXPECT_EQ(data.sampleRate, 48000);
    EXPECT_EQ(data.frames, 20 * 512) << "the blocks rendered at 48000 Hz, none after the change";
}

// A render that hangs longer than the stop may wait: the stop fails with its
// text while the block has not ended, and so does a change of the peer's
// rate, which leaves the engine's as it was; the stop succeeds once the block
// ended, and the next play works.
TEST(IPCDeviceEndToEnd, AStopWaitsForTheServerThreadsEnd)
{
    test::ScopedHome home;
    ASSERT_TRUE(ipc::setCommonPath());
    ASSERT_TRUE(ipc::writeParamsFile(ipc::paramsFilePath(), 44100, 512));
    PeerProcess peer;
    ASSERT_TRUE(peer.start());

    test::TestHost host;
    ASSERT_EQ(host.initialize(), 0);
    ASSERT_EQ(host.installProcessFunction(), 0);
    // The stalled block ends when the test lets it go, at the latest when the test ends.
    std::atomic<bool> stall{false}, stalled{false}, release{false};
    struct ReleaseAtEnd {
        std::atomic<bool>& release;
        ~ReleaseAtEnd() { release = true; }
    } releaseAtEnd{release};
    host.setProcessHook([&](OVMIDIEvents*, OVSyncInfo*, double, int, float**, float**, float**) {
        if (stall.exchange(false)) {
            stalled = true;
            eventually([&] { return release.load(); }, 120000);
            stalled = false;
        }
    });
    PeerRun run;
    {
        PeerDriver driver(peer, run);
        ASSERT_EQ(host.call(kOV_Engine_Audio_Start), 0);
    }
    EXPECT_EQ(peer.run(run).exchanges, 10);

    stall = true;
    run.buffers = 1;
    run.timeoutMs = 1500;
    EXPECT_EQ(peer.run(run).exchanges, 0);  // the peer gave up waiting and detached
    ASSERT_TRUE(stalled.load());
    EXPECT_EQ(host.call(kOV_Engine_Audio_Stop), 1);
    EXPECT_EQ(host.lastError(), "Playback did not stop: an audio block has not ended");
    EXPECT_EQ(countLogLines(home.root(), "stopReq TIMEOUT!!"), 1u);

    ASSERT_TRUE(ipc::writeParamsFile(ipc::paramsFilePath(), 48000, 256));
    std::filesystem::last_write_time(ipc::paramsFilePath(),
                                     std::filesystem::file_time_type::clock::now() + std::chrono::seconds(5));
    const auto idleStart = std::chrono::steady_clock::now();
    EXPECT_EQ(host.call(kOV_Engine_Idle), 0);
    EXPECT_LT(std::chrono::steady_clock::now() - idleStart, std::chrono::seconds(4));
    ASSERT_TRUE(stalled.load());
    EXPECT_EQ(countLogLines(home.root(), "resetDSPInfo: playback did not stop, the DSP information stays as it is"), 1u);
    EXPECT_TRUE(host.callbacksWithCode(kOV_Host_DSPInfoReset).empty());
    int rate = 0, frames = 0;
    EXPECT_EQ(host.call(kOV_Engine_ReWire_Settings_Get, &rate, &frames), 0);
    EXPECT_EQ(rate, 44100);
    EXPECT_EQ(frames, 512);

    release = true;
    ASSERT_TRUE(eventually([&] { return !stalled.load(); }));
    EXPECT_EQ(host.call(kOV_Engine_Audio_Stop), 0);

    run.buffers = 10;
    run.timeoutMs = 15000;
    {
        PeerDriver driver(peer, run);
        EXPECT_EQ(host.call(kOV_Engine_Audio_Start), 0);
    }
    EXPECT_EQ(peer.run(run).exchanges, 10);
    EXPECT_EQ(host.call(kOV_Engine_Audio_Stop), 0);
}

namespace {

using namespace orvane::machport;

// One request from a raw peer and the id of its reply, or -1.
int32_t rawRequest(PortName server, PortName reply, int32_t id)
{
    ipc::ReceiveBuffer buffer;
    buffer.header = ipc::bareMessage(ipc::kRequestBits, server, reply, id);
    Return r = message(&buffer.header, kSendMsg | kRcvMsg | kSendTimeout | kRcvTimeout, sizeof(MessageHeader),
                       sizeof buffer, reply, 3000);
    return r == kSuccess ? buffer.header.id : -1;
}

// A message longer than any the engine's end receives.
bool sendOversized(PortName server)
{
    alignas(8) char wire[200] = {};
    auto* header = reinterpret_cast<MessageHeader*>(wire);
    *header = ipc::bareMessage(msgBits(kCopySend, 0), server, kNullPort, ipc::kProcessRequest);
    header->size = sizeof wire;
    return message(header, kSendMsg | kSendTimeout, sizeof wire, 0, kNullPort, 1000) == kSuccess;
}

}  // namespace

// A peer of our own that sends messages the engine's end cannot receive: one
// is discarded and the link goes on; a peer that sends nothing else counts as
// gone, and the host hears that audio stopped.
TEST(IPCDeviceEndToEnd, MessagesThatCannotBeReceivedAreDiscardedAndAFloodEndsTheLink)
{
    test::ScopedHome home;
    ASSERT_TRUE(ipc::setCommonPath());
    ASSERT_TRUE(ipc::writeParamsFile(ipc::paramsFilePath(), 44100, 512));
    test::Signal ready, linked, flood, flooded, done;
    pid_t child = test::forkChild([&]() -> int {
        PortName service = test::registerServicePort(ipc::kServiceName);
        if (service == kNullPort)
            return 1;
        ready.post();
        ipc::ReceiveBuffer in;
        if (message(&in.header, kRcvMsg | kRcvTimeout, 0, sizeof in, service, 15000) != kSuccess ||
            in.header.id != ipc::kAttachRequest)
            return 2;
        ipc::AttachRequestMessage attach;
        std::memcpy(&attach, &in, sizeof attach);
        void* mem = nullptr;
        if (vmMap(mem, attach.sharedMemSize, attach.sharedMemPort.name, kVmProtRead | kVmProtWrite) != kSuccess)
            return 3;
        MessageHeader reply = ipc::replyTo(in.header, ipc::kAttachReply);
        if (message(&reply, kSendMsg | kSendTimeout, sizeof reply, 0, kNullPort, 1000) != kSuccess)
            return 4;
        auto* audio = reinterpret_cast<ipc::IPCSharedAudioData*>(static_cast<char*>(mem) + ipc::kAudioDataOffset);
        audio->sampleRate = 44100;
        audio->maxbufferSize = 512;
        audio->numFrames = 512;
        PortName server = attach.serverPort.name, replyPort = kNullPort;
        if (allocateReceive(replyPort) != kSuccess)
            return 5;
        for (int i = 0; i < 5; ++i)
            if (rawRequest(server, replyPort, ipc::kProcessRequest) != ipc::kProcessReply)
                return 6;
        if (!sendOversized(server))
            return 7;
        for (int i = 0; i < 5; ++i)
            if (rawRequest(server, replyPort, ipc::kProcessRequest) != ipc::kProcessReply)
                return 8;
        linked.post();
        if (flood.wait(15000) != 1)
            return 9;
        for (int i = 0; i < 8; ++i)
            if (!sendOversized(server))
                return 10;
        flooded.post();
        done.wait(15000);
        return 0;
    });
    ASSERT_EQ(ready.wait(), 1);

    test::TestHost host;
    ASSERT_EQ(host.initialize(), 0);
    ASSERT_EQ(host.call(kOV_Engine_Audio_Start), 0);
    ASSERT_EQ(linked.wait(15000), 1);
    bool playing = false;
    EXPECT_EQ(host.call(kOV_Engine_Idle), 0);
    EXPECT_EQ(host.call(kOV_Engine_Audio_IsPlaying, &playing), 0);
    EXPECT_TRUE(playing);
    EXPECT_TRUE(host.callbacksWithCode(kOV_Host_AudioStopped).empty());
    EXPECT_EQ(countLogLines(home.root(), "Server::serverThread discarded a message longer than 88 bytes"), 1u);

    flood.post();
    ASSERT_EQ(flooded.wait(15000), 1);
    ASSERT_TRUE(eventually([&] { return countLogLines(home.root(), "the peer counts as gone") == 1; }));
    EXPECT_EQ(host.call(kOV_Engine_Idle), 0);
    EXPECT_EQ(host.callbacksWithCode(kOV_Host_AudioStopped).size(), 1u);
    EXPECT_EQ(host.call(kOV_Engine_Audio_IsPlaying, &playing), 0);
    EXPECT_FALSE(playing);
    EXPECT_EQ(host.call(kOV_Engine_Idle), 0);
    EXPECT_EQ(host.callbacksWithCode(kOV_Host_AudioStopped).size(), 1u) << "told once";
    done.post();
    EXPECT_EQ(test::waitChild(child), 0);
}
