#include <gtest/gtest.h>
#include <signal.h>

#include <algorithm>

#include "factories/AudioDeviceFactory.h"
#include "modules/DSPInfo.h"
#include "support/DeviceFixture.h"
#include "support/JackProbe.h"
#include "support/JackSuite.h"
#include "support/OverlapWatchingBackend.h"

namespace orvane::test {
namespace {

using Clock = std::chrono::steady_clock;

// Records when each block came and how long it was.
class TimingTarget : public RenderTarget {
public:
    void render(float**, float** out, unsigned frames) override
    {
        for (unsigned frame = 0; frame < frames; ++frame) {
            out[0][frame] = 0.5f;
            out[1][frame] = 0.25f;
        }
        // Taken after the samples are written, so a polling test holds up the audio side for no
        // more than the two appends. Both appends share one lock, which keeps the two vectors
        // equally long for a reader that holds it.
        std::lock_guard<std::mutex> guard(lock);
        this->frames.push_back(frames);
        times.push_back(Clock::now());
    }
    // Locks by itself, and std::mutex is not recursive: a caller that already holds the lock must
    // read the vectors directly, as the tests do.
    size_t blocks()
    {
        std::lock_guard<std::mutex> guard(lock);
        return frames.size();
    }

    std::mutex lock;
    std::vector<unsigned> frames;
    std::vector<Clock::time_point> times;
};

// The engine's device layer on a JACK dummy server with 8 playback and 8
// capture ports (and ALSA null devices).
class AudioDeviceJackConcurrency : public JackSuite {
protected:
    void SetUp() override
    {
        JackSuite::SetUp();
        pa::setBackend(nullptr);
        codes.install();
        instance.init(44100, 512);
        setRenderTarget(&target);
    }
    // The device goes before the manager that played it, and the target is unset because it is a
    // member of this fixture and dies with it. Deleting a null device does nothing, so a test that
    // ended before makeDevice() can pass through here too.
    void TearDown() override
    {
        delete device;
        device = nullptr;
        setRenderTarget(nullptr);
        DeviceManager::deleteInstance();
        codes.uninstall();
    }

    // Left to the tests instead of SetUp(), so that a test can put a client on the server before
    // the manager starts, as the removal test does.
    void open()
    {
        DeviceManager* manager = DeviceManager::getInstance();
        manager->init();
        manager->addContext(&instance);
        factory = std::make_unique<AudioDeviceFactory>();
    }

    // The table index of a listed device.
    int indexOf(const std::string& name)
    {
        // The first match wins, and -1 means that no listed device has the name. The factory is
        // asked anew on each call, which lets the removal test see the victim gone.
        std::vector<int> indexes;
        factory->listAudioDevicesID(indexes);
        for (int index : indexes)
            if (DeviceManager::getInstance()->getAudioDeviceInfo(index)->name == name)
                return index;
        return -1;
    }

    // Returns void because the ASSERT_ macros require it; the result is left in `device`.
    void makeDevice(const std::string& name)
    {
        const int index = indexOf(name);
        ASSERT_GE(index, 0) << name;
        // The -1 stands for no separate input device. A duplex device then serves as its own
        // input, as the port test shows by reading capture ports through it.
        device = factory->newInstanceByID(&instance, -1, index);
        ASSERT_NE(device, nullptr);
        device->init(&instance, instance.getDSPInfo());
        device->acquire();
    }

    Instance instance;
    HostCodeRecorder codes;
    TimingTarget target;
    std::unique_ptr<AudioDeviceFactory> factory;
    // Owned by the fixture. A raw pointer, so that TearDown() can fix the moment of deletion ahead
    // of the manager's.
    AudioDevice* device = nullptr;
};

TEST_F(AudioDeviceJackConcurrency, DeviceListHasTheServersDevicesWithTheirFacts)
{
    open();
    const int system = indexOf("system");
    ASSERT_GE(system, 0);
    AudioDeviceInfo entry;
    ASSERT_TRUE(DeviceManager::getInstance()->copyAudioDeviceInfo(system, entry));
    EXPECT_EQ(entry.ioType, kDeviceIODuplex);
    EXPECT_EQ(entry.maxInputs, 8);
    EXPECT_EQ(entry.maxOutputs, 8);
    EXPECT_EQ(entry.hostApiName, "JACK Audio Connection Kit");
    EXPECT_EQ(entry.defaultSampleRate, 44100);
    EXPECT_GE(indexOf("orvnull"), 0);

    makeDevice("system");
    std::vector<int> rates;
    ASSERT_TRUE(device->listAvailableSampleRates(rates));
    EXPECT_EQ(rates, std::vector<int>{44100});
    std::vector<int> sizes;
    ASSERT_TRUE(device->listAvailableBufferSizes(sizes));
    // The sizes double from the server's own 512 frames up to 32768; nothing shorter than the
    // server's block is offered.
    EXPECT_EQ(sizes, (std::vector<int>{512, 1024, 2048, 4096, 8192, 16384, 32768}));
    int frames = 0;
    ASSERT_TRUE(AudioDevice::getDevicePreferredBufferSize(system, frames));
    EXPECT_EQ(frames, 512);
    int rate = 0;
    ASSERT_TRUE(AudioDevice::getDeviceCurrentSampleRate(system, rate));
    EXPECT_EQ(rate, 44100);
}

TEST_F(AudioDeviceJackConcurrency, PlayRendersAtTheServersPaceStopAndPlayAgain)
{
    open();
    makeDevice("system");
    DeviceManager* manager = DeviceManager::getInstance();
    ASSERT_TRUE(manager->playStopReq(&instance, true));
    // Sixty blocks are needed because times[59] is read below. Measuring from times[9] leaves the
    // first intervals after the start out of the span.
    ASSERT_TRUE(waitFor([&] { return target.blocks() >= 60; }, std::chrono::seconds(30)));
    ASSERT_TRUE(manager->playStopReq(&instance, false));
    {
        std::lock_guard<std::mutex> guard(target.lock);
        for (unsigned frames : target.frames)
            EXPECT_EQ(frames, 512u);
        // 50 blocks of 512 frames at 44100 Hz: 580 ms of the server's clock; a
        // server that fell behind on a loaded machine catches up in bursts, so
        // only half of it is asked for (an unpaced stream takes ~0).
        const auto span = target.times[59] - target.times[9];
        EXPECT_GT(span, std::chrono::milliseconds(290));
        EXPECT_LT(span, std::chrono::milliseconds(5000));
    }
    double latency = 0;
    EXPECT_TRUE(device->getOutputLatency(latency));
    // The latency is in milliseconds and covers at least one block: 512 frames at 44.1 per
    // millisecond are about 11.6 ms. It can be asked for after the stop because a stopped device
    // keeps its stream.
    EXPECT_GE(latency, 512 / 44.1);

    const size_t stopped = target.blocks();
    // About eight blocks of 11.6 ms fit into this wait, so a stream that was still running would
    // raise the count.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_EQ(target.blocks(), stopped);
    ASSERT_TRUE(manager->playStopReq(&instance, true));
    ASSERT_TRUE(waitFor([&] { return target.blocks() >= stopped + 20; }, std::chrono::seconds(30)));
    ASSERT_TRUE(manager->playStopReq(&instance, false));
}

TEST_F(AudioDeviceJackConcurrency, SelectedPairsLandOnTheirPorts)
{
    open();
    makeDevice("system");
    // Pair n covers channels 2n and 2n + 1, counted from 0. Output pair 1 is therefore playback_3
    // and playback_4, and input pair 3 is capture_7 and capture_8. Both are set before the start,
    // since a playing device refuses a change.
    ASSERT_TRUE(device->setOutputStereoPair(1));
    ASSERT_TRUE(device->setInputStereoPair(3));
    CountingTarget echo;  // renders its input's last samples into the graph's view
    setRenderTarget(&echo);
    DeviceManager* manager = DeviceManager::getInstance();
    ASSERT_TRUE(manager->playStopReq(&instance, true));

    // The probe listens to what reaches each playback port and feeds each
    // capture port's reader a value of its own.
    JackProbe probe("orvmeter", 8, 8);
    ASSERT_TRUE(probe.ok());
    ASSERT_TRUE(probe.tapSystemPorts(8));
    ASSERT_TRUE(probe.measurePeaks());
    for (int port = 0; port < 8; ++port) {
        // Checking the six other ports for zero catches sound that leaks beyond the pair. The same
        // kind of target writes -0.25 on the right in AudioDeviceTest, so the peak is a magnitude.
        const float expected = port == 2 ? 0.5f : port == 3 ? 0.25f : 0.0f;
        EXPECT_FLOAT_EQ(probe.peak(port), expected) << "playback_" << port + 1;
    }
    EXPECT_FLOAT_EQ(echo.lastInput[0], 0.7f);  // capture_7
    EXPECT_FLOAT_EQ(echo.lastInput[1], 0.8f);  // capture_8
    ASSERT_TRUE(manager->playStopReq(&instance, false));
}

TEST_F(AudioDeviceJackConcurrency, AnAlsaNullDevicePlaysItsBlocks)
{
    open();
    makeDevice("orvnull");
    EXPECT_EQ(device->getNumberOfOutputs(), 128);  // what PortAudio makes of a null PCM
    // Channels 10 and 11, well inside the 64 pairs that 128 outputs give.
    ASSERT_TRUE(device->setOutputStereoPair(5));
    DeviceManager* manager = DeviceManager::getInstance();
    ASSERT_TRUE(manager->playStopReq(&instance, true));
    ASSERT_TRUE(waitFor([&] { return target.blocks() >= 50; }, std::chrono::seconds(30)));
    ASSERT_TRUE(manager->playStopReq(&instance, false));
    std::lock_guard<std::mutex> guard(target.lock);
    for (unsigned frames : target.frames)
        EXPECT_EQ(frames, 512u);
}

TEST_F(AudioDeviceJackConcurrency, AClientThatDisappearsIsReportedRemoved)
{
    // Must be on the server before open(), so that the manager can list it as a device.
    auto victim = std::make_unique<JackProbe>("orvvictim", 2, 2);
    ASSERT_TRUE(victim->ok());
    open();
    makeDevice("orvvictim");
    DeviceManager* manager = DeviceManager::getInstance();
    ASSERT_TRUE(manager->playStopReq(&instance, true));
    ASSERT_TRUE(waitFor([&] { return target.blocks() >= 5; }, std::chrono::seconds(30)));
    // Drops the codes recorded so far, so that the comparison below sees just those that follow
    // the client's end.
    codes.take();

    victim->close();
    std::vector<int> received;
    // Each take() hands over what has come since the one before, so the codes are gathered over
    // several polls. Their order matters as well as their values.
    ASSERT_TRUE(waitFor([&] {
        for (int code : codes.take())
            received.push_back(code);
        return received.size() >= 3;
    }, std::chrono::seconds(30)));
    EXPECT_EQ(received, (std::vector<int>{21, 20, 22}));
    // Nobody asked for a stop here: the layer ended the play by itself.
    EXPECT_FALSE(manager->isPlaying(&instance, true));

    // The next listing rebuilds the table without the victim.
    EXPECT_EQ(indexOf("orvvictim"), -1);
    EXPECT_GE(indexOf("system"), 0);
    // The device object outlives its table entry and then answers -1 for its index.
    EXPECT_EQ(device->getOutputDeviceId(), -1);
}

// The same, over PortAudio watched for stream calls that meet inside the
// library, on a server the test holds up (SIGSTOP) as a loaded machine can.
class AudioDeviceJackHeldUpServerConcurrency : public AudioDeviceJackConcurrency {
protected:
    void SetUp() override
    {
        AudioDeviceJackConcurrency::SetUp();
        library.onOverlap = [] { resume(); };
        pa::setBackend(&library);
    }
    void TearDown() override
    {
        resume();
        waitFor([] { return pa::streamCallsInFlight() == 0; }, std::chrono::seconds(30));
        pa::setStreamCallBound(bound);
        AudioDeviceJackConcurrency::TearDown();
        pa::setBackend(nullptr);
    }
    static void holdUp() { ::kill(server()->pid(), SIGSTOP); }
    static void resume() { ::kill(server()->pid(), SIGCONT); }

    const unsigned bound = pa::streamCallBound();
    OverlapWatchingBackend library;
};

TEST_F(AudioDeviceJackHeldUpServerConcurrency, NoStreamCallJoinsAGivenUpStopInsideTheLibrary)
{
    open();
    makeDevice("system");
    DeviceManager* manager = DeviceManager::getInstance();
    ASSERT_TRUE(manager->playStopReq(&instance, true));
    ASSERT_TRUE(waitFor([&] { return target.blocks() >= 5; }, std::chrono::seconds(30)));

    // The held-up server keeps the stop inside the library past its bound:
    // the stream is given up, the call stays there until the server runs.
    pa::setStreamCallBound(200);
    holdUp();
    EXPECT_TRUE(manager->playStopReq(&instance, false));
    EXPECT_EQ(pa::streamCallsInFlight(), 1);
    // PortAudio takes one call at a time: the next play is refused.
    EXPECT_FALSE(manager->playStopReq(&instance, true));
    resume();
    ASSERT_TRUE(waitFor([] { return pa::streamCallsInFlight() == 0; }, std::chrono::seconds(30)));
    EXPECT_EQ(library.overlaps(), 0);

    // Once the stop has returned, the device plays again on a new stream.
    pa::setStreamCallBound(bound);
    const size_t played = target.blocks();
    ASSERT_TRUE(manager->playStopReq(&instance, true));
    ASSERT_TRUE(waitFor([&] { return target.blocks() >= played + 20; }, std::chrono::seconds(30)));
    ASSERT_TRUE(manager->playStopReq(&instance, false));
    EXPECT_EQ(library.overlaps(), 0);
}

}  // namespace
}  // namespace orvane::test
