/*
 * Runs the audio layer over real PortAudio with a JACK dummy server and ALSA null devices.
 * JackProbe plays the other JACK clients: it appears as a device, taps ports to measure output and
 * feeds inputs. The stream callback runs on an audio thread and leaves its findings in a
 * CallbackLog, which the test reads under a lock. Device changes arrive on a PaEventRecorder that
 * is installed after Pa_Initialize and polled with a time limit, since their moment depends on the
 * server.
 */
#include <gtest/gtest.h>

#include <jack/jack.h>

#include <chrono>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/audio/AlsaDeviceEvents.h"
#include "support/FakeBackendFixture.h"
#include "support/JackProbe.h"
#include "support/JackSuite.h"
#include "support/ScopedLog.h"
#include "support/WaitFor.h"

namespace orvane::test {
namespace {

using Clock = std::chrono::steady_clock;

// The layer over the real PortAudio, on a JACK dummy server with 8 playback
// and 8 capture ports and an ALSA configuration of null devices.
class PaJackConcurrency : public JackSuite {
protected:
    void SetUp() override
    {
        JackSuite::SetUp();
        // A null backend selects the real PortAudio in place of a fake one. It has to be chosen
        // before the test calls Pa_Initialize.
        pa::setBackend(nullptr);
    }
    void TearDown() override
    {
        // The recorder goes first, so that the shutdown below is not reported to it. The loop then
        // ends every session still open, also after a test that stopped at a failed ASSERT.
        recorder.uninstall();
        while (pa::isInitialized())
            pa::Pa_Terminate();
    }

    // Looks a device up by name and host API type together, since two APIs may use the same name.
    // Gives -1 when there is no match or the id list can't be read, for example before
    // Pa_Initialize. Up to 256 ids are considered.
    static int idOf(const std::string& name, PaHostApiTypeId type)
    {
        std::vector<int> ids(256);
        int count = 0;
        if (pa::Pa_GetDeviceIds(ids.data(), int(ids.size()), &count) != paNoError)
            return -1;
        for (int index = 0; index < count; ++index) {
            const pa::PaDeviceInfo* info = pa::Pa_GetDeviceInfo(ids[size_t(index)]);
            if (name == info->name && pa::Pa_GetHostApiInfo(info->hostApi)->type == type)
                return info->deviceId;
        }
        return -1;
    }

    PaEventRecorder recorder;
};

// What a stream callback saw: block sizes and the first sample of each input.
struct CallbackLog {
    // Guards frames, times and firstInput. The callback reads outputs without it, so those values
    // must not change while a stream runs.
    std::mutex lock;
    std::vector<unsigned long> frames;
    std::vector<Clock::time_point> times;
    float firstInput[2] = {0, 0};
    float outputs[2] = {0.5f, -0.25f};
};

int loggingCallback(const void* input, void* output, unsigned long frames, const PaStreamCallbackTimeInfo*,
                    PaStreamCallbackFlags, void* user)
{
    auto* log = static_cast<CallbackLog*>(user);
    // With paNonInterleaved the buffer is an array of channel pointers. The callback writes
    // channels 0 and 1 without a check, so its streams must be opened with two output channels.
    auto** out = static_cast<float**>(output);
    for (unsigned long frame = 0; frame < frames; ++frame) {
        out[0][frame] = log->outputs[0];
        out[1][frame] = log->outputs[1];
    }
    std::lock_guard<std::mutex> guard(log->lock);
    if (input != nullptr) {
        const auto* const* in = static_cast<const float* const*>(input);
        // Keeps the last frame of the newest block, overwriting the one before, so a port
        // connected while the stream runs shows up in a later block.
        log->firstInput[0] = in[0][frames - 1];
        log->firstInput[1] = in[1][frames - 1];
    }
    log->frames.push_back(frames);
    log->times.push_back(Clock::now());
    return paContinue;
}

TEST_F(PaJackConcurrency, ListsTheServersClientsAsDevices)
{
    // The three ports are the probe's outputs and the one its input, as the channel counts checked
    // below show.
    JackProbe probe("orvprobe", 3, 1);
    ASSERT_TRUE(probe.ok()) << probe.openStatus();
    ASSERT_EQ(pa::Pa_Initialize(), paNoError);
    const int system = idOf("system", paJACK);
    ASSERT_GE(system, 0);
    const pa::PaDeviceInfo* info = pa::Pa_GetDeviceInfo(system);
    EXPECT_EQ(info->maxInputChannels, 8);
    EXPECT_EQ(info->maxOutputChannels, 8);
    EXPECT_EQ(info->defaultSampleRate, 44100);
    const int probeId = idOf("orvprobe", paJACK);
    ASSERT_GE(probeId, 0);
    EXPECT_EQ(pa::Pa_GetDeviceInfo(probeId)->maxOutputChannels, 3);
    EXPECT_EQ(pa::Pa_GetDeviceInfo(probeId)->maxInputChannels, 1);
    // This client name must not turn up in the device list, unlike that of the probe.
    EXPECT_EQ(idOf("OrvaneMonitor", paJACK), -1);
    EXPECT_GE(idOf("orvnull", paALSA), 0);

    // The JACK properties of the device are the server's.
    const pa::AudioObjectID object = pa::PaMacCore_IndexToAudioDeviceID(system);
    pa::AudioObjectPropertyAddress address{pa::kAudioDevicePropertyBufferFrameSize,
                                           pa::kAudioObjectPropertyScopeWildcard, 0};
    uint32_t frames = 0;
    // The size goes in as the room available and may be changed by the call, so it is set anew
    // before each read.
    uint32_t size = sizeof(frames);
    ASSERT_EQ(pa::AudioObjectGetPropertyData(object, &address, 0, nullptr, &size, &frames), 0);
    EXPECT_EQ(frames, 512u);
    address.mSelector = pa::kAudioDevicePropertyAvailableNominalSampleRates;
    pa::AudioValueRange range{};
    size = sizeof(range);
    ASSERT_EQ(pa::AudioObjectGetPropertyData(object, &address, 0, nullptr, &size, &range), 0);
    // The server runs at one rate, so the range has equal ends and a single entry is enough.
    EXPECT_EQ(range.mMinimum, 44100);
    EXPECT_EQ(range.mMaximum, 44100);
}

TEST_F(PaJackConcurrency, CallbacksComeAtTheServersPaceWithItsBlockSize)
{
    ScopedLog engineLog;
    ASSERT_EQ(pa::Pa_Initialize(), paNoError);
    // The suggested latency is one block: 512 / 44100 s, about 11.6 ms.
    PaStreamParameters output{idOf("system", paJACK), 2, paFloat32 | paNonInterleaved, 512 / 44100.0, nullptr};
    CallbackLog log;
    PaStream* stream = nullptr;
    ASSERT_EQ(pa::Pa_OpenStream(&stream, nullptr, &output, 44100, 512, paDitherOff, loggingCallback, &log),
              paNoError);
    ASSERT_EQ(pa::Pa_StartStream(stream), paNoError);
    // The callback is still adding entries from its own thread, so each poll takes the lock. Sixty
    // blocks are needed because entry 59 is read below.
    ASSERT_TRUE(waitFor([&] { std::lock_guard<std::mutex> guard(log.lock); return log.frames.size() >= 60; },
                        std::chrono::seconds(30)));
    ASSERT_EQ(pa::Pa_StopStream(stream), paNoError);
    ASSERT_EQ(pa::Pa_CloseStream(stream), paNoError);
    // A live server answers: the stream was really closed, not given up.
    EXPECT_FALSE(engineLog.contains('E', "no longer answers"));

    std::lock_guard<std::mutex> guard(log.lock);
    for (unsigned long frames : log.frames)
        EXPECT_EQ(frames, 512u);
    // 50 blocks of 512 frames at 44100 Hz take 580 ms of the dummy server's
    // clock; a server that fell behind on a loaded machine catches up in
    // bursts, so only half of it is asked for (an unpaced stream takes ~0).
    const auto span = log.times[59] - log.times[9];
    // Counting from block 9 leaves the first blocks after the start out of the measurement.
    EXPECT_GT(span, std::chrono::milliseconds(290));
    EXPECT_LT(span, std::chrono::milliseconds(5000));
}

TEST_F(PaJackConcurrency, ChannelMapLandsOnTheSelectedPorts)
{
    ASSERT_EQ(pa::Pa_Initialize(), paNoError);
    const int system = idOf("system", paJACK);
    // A map has one entry per device port, holding the stream channel that goes there, or -1 for
    // none. Here stream channels 0 and 1 go to ports 2 and 3, counted from zero, which are
    // playback_3 and playback_4.
    const int32_t outputMap[8] = {-1, -1, 0, 1, -1, -1, -1, -1};  // pair 1
    // For input the same form reads the other way: device port 4 fills stream channel 0 and port 5
    // fills channel 1.
    const int32_t inputMap[8] = {-1, -1, -1, -1, 0, 1, -1, -1};   // pair 2
    pa::PaMacCoreStreamInfo outputInfo;
    pa::PaMacCoreStreamInfo inputInfo;
    pa::paSetupMacCoreStreamInfo(&outputInfo, pa::paMacCore_UseChannelMapping);
    pa::paSetupMacCoreStreamInfo(&inputInfo, pa::paMacCore_UseChannelMapping);
    // The info structs hold pointers to the map arrays, so the arrays are locals that live until
    // the stream is closed.
    outputInfo.channelMap = outputMap;
    outputInfo.channelMapSize = 8;
    inputInfo.channelMap = inputMap;
    inputInfo.channelMapSize = 8;
    PaStreamParameters input{system, 2, paFloat32 | paNonInterleaved, 0.0116, &inputInfo};
    PaStreamParameters output{system, 2, paFloat32 | paNonInterleaved, 0.0116, &outputInfo};
    CallbackLog log;
    PaStream* stream = nullptr;
    ASSERT_EQ(pa::Pa_OpenStream(&stream, &input, &output, 44100, 512, paDitherOff, loggingCallback, &log),
              paNoError);
    ASSERT_EQ(pa::Pa_StartStream(stream), paNoError);

    // The probe listens to what reaches each playback port and feeds each
    // capture port's reader a value of its own.
    JackProbe probe("orvmeter", 8, 8);
    ASSERT_TRUE(probe.ok());
    ASSERT_TRUE(probe.tapSystemPorts(8));
    ASSERT_TRUE(probe.measurePeaks());
    for (int port = 0; port < 8; ++port) {
        // The peak has no sign, so the -0.25 written to the second channel is measured as 0.25.
        // The six ports outside the map must stay silent.
        const float expected = port == 2 ? 0.5f : port == 3 ? 0.25f : 0.0f;
        EXPECT_FLOAT_EQ(probe.peak(port), expected) << "playback_" << port + 1;
    }
    {
        // The stream is still running and the callback writes these values, so the lock is needed.
        // The two inputs carry different values, which makes swapped channels show up.
        std::lock_guard<std::mutex> guard(log.lock);
        EXPECT_FLOAT_EQ(log.firstInput[0], 0.5f);  // capture_5
        EXPECT_FLOAT_EQ(log.firstInput[1], 0.6f);  // capture_6
    }
    ASSERT_EQ(pa::Pa_StopStream(stream), paNoError);
    ASSERT_EQ(pa::Pa_CloseStream(stream), paNoError);
}

TEST_F(PaJackConcurrency, AClientThatLeavesIsReportedRemoved)
{
    // The client must exist before Pa_Initialize, or it would not be in the list and would have no
    // id to be reported with.
    auto victim = std::make_unique<JackProbe>("orvvictim", 2, 2);
    ASSERT_TRUE(victim->ok());
    ASSERT_EQ(pa::Pa_Initialize(), paNoError);
    const int id = idOf("orvvictim", paJACK);
    ASSERT_GE(id, 0);
    recorder.install();

    victim->close();
    std::vector<std::string> events;
    ASSERT_TRUE(waitFor([&] {
        // The removal and the count change may reach the recorder in different polls. What each
        // take() returns is therefore gathered until both are there.
        for (const std::string& event : recorder.take())
            events.push_back(event);
        return events.size() >= 2;
    }, std::chrono::seconds(30)));
    EXPECT_EQ(events[0], "removed:" + std::to_string(id));
    EXPECT_EQ(events[1], "count");

    // A client that arrives is only a count change.
    JackProbe newcomer("orvnewcomer", 1, 1);
    ASSERT_TRUE(newcomer.ok());
    // The earlier events are dropped, so the next one seen belongs to the newcomer.
    events.clear();
    ASSERT_TRUE(waitFor([&] {
        for (const std::string& event : recorder.take())
            events.push_back(event);
        return !events.empty();
    }, std::chrono::seconds(30)));
    EXPECT_EQ(events[0], "count");

    // After the refresh the newcomer is listed, the victim is not, and the
    // devices that stayed keep their ids.
    const int system = idOf("system", paJACK);
    // Stops recording before the list is rebuilt, so the refresh can't add events that no check
    // reads.
    recorder.uninstall();
    ASSERT_EQ(pa::Pa_RefreshDevices(), paNoError);
    EXPECT_EQ(idOf("system", paJACK), system);
    EXPECT_EQ(idOf("orvvictim", paJACK), -1);
    // The newcomer gets an id above the victim's. An id once given is not handed out again in the
    // same session, so a stale id can't point to another device.
    EXPECT_GT(idOf("orvnewcomer", paJACK), id);
}

// An ALSA event source the test fires.
class ManualEventSource : public platform::DeviceEventSource {
public:
    // The counter is borrowed, not owned, and must outlive every source made from it.
    explicit ManualEventSource(std::atomic<int>* pending) : _pending(pending) {}
    // Uses up one pending event per true result. With pending at 1 the first wait returns true and
    // later ones run into their timeout, so one fired event is seen once.
    bool waitForChange(int timeoutMs) override
    {
        const auto end = Clock::now() + std::chrono::milliseconds(timeoutMs);
        while (Clock::now() < end) {
            int expected = _pending->load();
            // The exchange succeeds only if the counter still holds the value just read, so two
            // waiting sources can't both take the same event. A lost race just goes round the loop
            // again.
            if (expected > 0 && _pending->compare_exchange_strong(expected, expected - 1))
                return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        return false;
    }

private:
    std::atomic<int>* _pending;
};

TEST_F(PaJackConcurrency, AnAlsaDeviceEventIsACountChange)
{
    // Static, because a source may still read the counter from another thread when this function
    // returns early.
    static std::atomic<int> pending{0};
    // The factory must be in place before Pa_Initialize for the layer to pick up the manual
    // source.
    platform::setAlsaEventSourceFactory([] { return std::make_unique<ManualEventSource>(&pending); });
    ASSERT_EQ(pa::Pa_Initialize(), paNoError);
    recorder.install();
    pending.store(1);
    std::vector<std::string> events;
    ASSERT_TRUE(waitFor([&] {
        for (const std::string& event : recorder.take())
            events.push_back(event);
        return !events.empty();
    }, std::chrono::seconds(30)));
    EXPECT_EQ(events, std::vector<std::string>{"count"});  // null devices never go
    recorder.uninstall();
    // The session ends here and not in TearDown, so that it is over before the factory is taken
    // away.
    pa::Pa_Terminate();
    platform::setAlsaEventSourceFactory({});
}

}  // namespace
}  // namespace orvane::test
