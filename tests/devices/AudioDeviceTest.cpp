/*
 * Checks AudioDevice against a fake PortAudio backend whose callbacks the test triggers by hand. A
 * test adds fake devices, opens the manager so that they get table indexes in the order of adding,
 * makes a device and calls play(). After that, pumpOnce() runs one callback of a chosen length,
 * and the test compares the stream's buffers with what the render target saw. Other tests count
 * how often a stream is opened, inject errors, or query rates, buffer sizes and latencies.
 */
#include <gtest/gtest.h>

#include "modules/DSPInfo.h"
#include "support/DeviceFixture.h"
#include "support/LastError.h"
#include "support/ScopedLog.h"
#include "support/WaitFor.h"

namespace orvane::test {
namespace {

// Argument order matters throughout: makeDevice() takes the input index before the output index,
// with -1 for no separate input, and alsaDevice() takes the number of inputs before the number of
// outputs.
class AudioDeviceTest : public DeviceManagerTest {
protected:
    void SetUp() override
    {
        DeviceManagerTest::SetUp();
        setRenderTarget(&target);
        backend.setPacing(1000, -1);  // the test calls back itself
    }

    // Plays the device with a stream that calls back only when pumped: the
    // stream's own thread gives the first callback of the start and no other,
    // however long a loaded machine holds the test up.
    void play()
    {
        backend.setPacing(1 << 30, 0);
        ASSERT_TRUE(DeviceManager::getInstance()->playStopReq(&instance, true));
        // The start's callback has run to its end before the test counts pieces.
        FakeStream* stream = backend.lastStream();
        ASSERT_NE(stream, nullptr);
        ASSERT_TRUE(waitFor([stream] { return stream->callbacks.load() >= 1; }, std::chrono::seconds(10)));
        // The counter may already be raised while the callback is still running; getting this lock
        // means it has left. The guard lets go when play() returns.
        std::lock_guard<std::mutex> done(stream->callLock);
    }

    // Renders 0.5 on the left and -0.25 on the right, so swapped or doubled channels show. The
    // lengths it was asked for collect in `pieces`, read under its lock.
    CountingTarget target;
};

TEST_F(AudioDeviceTest, CallbackNeverRendersMoreThanItsBuffersHold)
{
    backend.addDevice(alsaDevice("duplex", 2, 2));
    open();
    device = makeDevice(0, 0);
    play();
    FakeStream* stream = backend.lastStream();
    ASSERT_NE(stream, nullptr);
    ASSERT_EQ(stream->outputChannels, 2);
    ASSERT_EQ(stream->inputChannels, 2);
    // 1543 frames against an engine block of 512: three full pieces and a rest of 7.
    const unsigned long frames = 3 * 512 + 7;
    for (auto& channel : stream->input)
        channel.assign(frames, 0.0f);
    // The markers sit in the very last frame, index 1542. They reach lastInput only if the input
    // position moves on with each piece; reading from the start again would give 0.
    stream->input[0][frames - 1] = 0.75f;
    stream->input[1][frames - 1] = -0.5f;
    {
        std::lock_guard<std::mutex> guard(target.lock);
        // Forgets the piece rendered by the start's own callback, which would otherwise lead the
        // list.
        target.pieces.clear();
    }
    EXPECT_EQ(backend.pumpOnce(frames), paContinue);
    {
        std::lock_guard<std::mutex> guard(target.lock);
        EXPECT_EQ(target.pieces, (std::vector<unsigned>{512, 512, 512, 7}));
    }
    // First and last frame together show that the output position advances too, up to the short
    // last piece.
    EXPECT_FLOAT_EQ(stream->output[0][0], 0.5f);
    EXPECT_FLOAT_EQ(stream->output[0][frames - 1], 0.5f);
    EXPECT_FLOAT_EQ(stream->output[1][frames - 1], -0.25f);
    EXPECT_FLOAT_EQ(target.lastInput[0], 0.75f);
    EXPECT_FLOAT_EQ(target.lastInput[1], -0.5f);
}

TEST_F(AudioDeviceTest, MonoSidesGiveTheGraphTwoChannels)
{
    backend.addDevice(alsaDevice("mono", 1, 1));
    open();
    device = makeDevice(0, 0);
    play();
    FakeStream* stream = backend.lastStream();
    ASSERT_EQ(stream->outputChannels, 1);
    ASSERT_EQ(stream->inputChannels, 1);
    stream->input[0].assign(512, 0.3f);
    backend.pumpOnce(512);
    EXPECT_FLOAT_EQ(stream->output[0][100], 0.5f);  // only the left channel reaches the device
    EXPECT_FLOAT_EQ(target.lastInput[0], 0.3f);
    EXPECT_FLOAT_EQ(target.lastInput[1], 0.0f);     // the right input stays silent
}

TEST_F(AudioDeviceTest, SelectedPairReachesItsDeviceChannels)
{
    backend.addDevice(alsaDevice("six", 6, 6));
    open();
    device = makeDevice(0, 0);
    // Clears what the set-up may have left, so that the next takeLastError() shows the error of
    // the call under test.
    takeLastError();
    // Six channels make pairs 0, 1 and 2, so 3 is the first one out of range.
    EXPECT_FALSE(device->setOutputStereoPair(3));
    EXPECT_EQ(takeLastError(), "Pair is out of range");
    EXPECT_TRUE(device->setOutputStereoPair(1));
    EXPECT_TRUE(device->setInputStereoPair(2));
    play();
    FakeStream* stream = backend.lastStream();
    ASSERT_EQ(stream->outputChannels, 6);
    // Gives each input channel a full block of silence; the two selected ones, 4 and 5 for pair 2,
    // are overwritten next.
    for (auto& channel : stream->input)
        channel.assign(512, 0.0f);
    stream->input[4].assign(512, 0.4f);
    stream->input[5].assign(512, 0.6f);
    backend.pumpOnce(512);
    for (int channel = 0; channel < 6; ++channel) {
        const float expected = channel == 2 ? 0.5f : channel == 3 ? -0.25f : 0.0f;
        EXPECT_FLOAT_EQ(stream->output[size_t(channel)][10], expected) << channel;
    }
    EXPECT_FLOAT_EQ(target.lastInput[0], 0.4f);
    EXPECT_FLOAT_EQ(target.lastInput[1], 0.6f);

    // No pair change while playing.
    EXPECT_FALSE(device->setOutputStereoPair(0));
    EXPECT_EQ(takeLastError(), "Playback is active and should be inactive");
    // The refused call has left the earlier choice in place.
    EXPECT_EQ(device->getOutputStereoPair(), 1);

    // A pair change reopens the stream at the next play; the flag switch
    // does not on a device with more than two channels.
    ASSERT_TRUE(DeviceManager::getInstance()->playStopReq(&instance, false));
    int opens = backend.openCount();
    // The switch belongs to the class and not to one device, so it has to be set back to true
    // before the test ends.
    AudioDevice::setChangeDeviceSampleRate(false);
    play();
    EXPECT_EQ(backend.openCount(), opens);
    ASSERT_TRUE(DeviceManager::getInstance()->playStopReq(&instance, false));
    AudioDevice::setChangeDeviceSampleRate(true);
    EXPECT_TRUE(device->setOutputStereoPair(0));
    play();
    // One more open in total: setting the switch back adds none, the pair change adds one.
    EXPECT_EQ(backend.openCount(), opens + 1);
}

TEST_F(AudioDeviceTest, ChangeDeviceRateSwitchReopensAStereoStream)
{
    backend.addDevice(alsaDevice("stereo", 0, 2));
    open();
    device = makeDevice(-1, 0);
    play();
    ASSERT_TRUE(DeviceManager::getInstance()->playStopReq(&instance, false));
    // Taken after the first play, so the later checks count reopenings alone.
    const int opens = backend.openCount();
    AudioDevice::setChangeDeviceSampleRate(false);
    play();
    // Set back right after the start; the stream opened by play() has already seen the switch as
    // false.
    AudioDevice::setChangeDeviceSampleRate(true);
    EXPECT_EQ(backend.openCount(), opens + 1);
    ASSERT_TRUE(DeviceManager::getInstance()->playStopReq(&instance, false));

    // New DSP information closes the stream at once.
    instance.resetDSP(48000, 256);
    device->setDSPInfo(instance.getDSPInfo());
    play();
    // By now the switch has changed back and the DSP information is new, yet the two together cost
    // a single reopening.
    EXPECT_EQ(backend.openCount(), opens + 2);
    EXPECT_EQ(backend.lastStream()->framesPerBuffer, 256u);
    EXPECT_EQ(backend.lastStream()->sampleRate, 48000);
}

TEST_F(AudioDeviceTest, ARenderExceptionSilencesTheDeviceUntilTheNextPlay)
{
    ScopedLog log;
    backend.addDevice(alsaDevice("speakers", 0, 2));
    open();
    device = makeDevice(-1, 0);
    play();
    // Set after play(), so that the start's own callback is not the one that throws.
    target.throwIn = 1;
    // The exception is caught inside the callback and turned into paAbort, so it does not travel
    // up through PortAudio, which is a C library.
    EXPECT_EQ(backend.pumpOnce(512), paAbort);
    EXPECT_EQ(backend.pumpOnce(512), paAbort);  // still crashed, nothing rendered
    EXPECT_TRUE(log.contains('E', "speakers std::exception(plug-in failure) in audio thread setting crashed flag"));
    // Counts the log lines because two callbacks were aborted but the crash is to be reported
    // once.
    size_t lines = 0;
    for (const std::string& message : log.messages('E'))
        lines += message.find("setting crashed flag") != std::string::npos;
    EXPECT_EQ(lines, 1u);
    // A crash silences the device without ending the play. The explicit stop and new start below
    // are what bring the rendering back.
    EXPECT_TRUE(device->isPlaying());

    ASSERT_TRUE(DeviceManager::getInstance()->playStopReq(&instance, false));
    play();
    EXPECT_EQ(backend.pumpOnce(512), paContinue);
    takeLastError();
    // Two stops in a row: the first ends the play from above, the second finds nothing to stop,
    // returns false and logs the error.
    EXPECT_FALSE(device->onStop() && device->onStop());
    EXPECT_TRUE(log.contains('E', "speakers::onStop() Logic error"));
}

TEST_F(AudioDeviceTest, OpenAndStartFailuresReportThePortAudioError)
{
    backend.addDevice(alsaDevice("speakers", 0, 2));
    open();
    device = makeDevice(-1, 0);
    takeLastError();
    backend.setOpenError(paInvalidSampleRate);
    EXPECT_FALSE(DeviceManager::getInstance()->playStopReq(&instance, true));
    EXPECT_EQ(takeLastError(), "Portaudio error (Pa_OpenStream: -9997): Fake error");
    // The injected error stays until it is cleared. Clearing it lets the next attempt get past
    // opening and fail at the start instead.
    backend.setOpenError(paNoError);
    backend.setStartError(paDeviceUnavailable);
    EXPECT_FALSE(DeviceManager::getInstance()->playStopReq(&instance, true));
    EXPECT_EQ(takeLastError(), "Portaudio error (Pa_StartStream: -9985): Fake error");
    backend.setStartError(paNoError);
    double ms = 0;
    EXPECT_FALSE(device->getOutputLatency(ms));  // the failed start closed the stream
    EXPECT_EQ(takeLastError(), "no stream");
}

// Sample-rate lists: the engine's rates inside the device's ranges, in the
// device's order, filtered by the input device.
struct RatesCase {
    // Also serves as the test's name suffix, so it must be letters and digits without spaces. The
    // test body compares it to pick the case whose log line it checks.
    const char* name;
    // A device with fixed rates is described by ranges whose two ends are equal, such as {48000,
    // 48000}.
    std::vector<pa::AudioValueRange> output;
    std::vector<pa::AudioValueRange> input;  // empty: no separate input device
    std::vector<int> expected;
};

class AudioDeviceRatesTest : public AudioDeviceTest, public ::testing::WithParamInterface<RatesCase> {};

TEST_P(AudioDeviceRatesTest, ListsTheEngineRatesTheDevicesOffer)
{
    ScopedLog log;
    const RatesCase& rates = GetParam();
    FakeDevice output = alsaDevice("out", 0, 2);
    output.rates = rates.output;
    backend.addDevice(output);
    FakeDevice input = alsaDevice("in", 2, 0);
    input.rates = rates.input;
    // Added in every case, as index 1, but used only when the case gives it rates.
    backend.addDevice(input);
    open();
    device = makeDevice(rates.input.empty() ? -1 : 1, 0);
    // The 7 is already in the list to show that the call appends and leaves earlier entries alone.
    std::vector<int> list{7};
    ASSERT_TRUE(device->listAvailableSampleRates(list));
    std::vector<int> expected{7};
    expected.insert(expected.end(), rates.expected.begin(), rates.expected.end());
    EXPECT_EQ(list, expected);
    if (std::string(rates.name) == "InputLacks96000") {
        EXPECT_TRUE(log.contains('I', "removing 96000 from sample rate list because the input doesn't support it"));
    }
}

// Range ends count as inside, so 44100 to 96000 yields both ends. 8000 to 50000 yields 44100 and
// 48000, as 88200 lies above it. Two discrete ranges keep the device's order, 48000 first. In the
// last case the input covers 44100, 48000 and 88200 but not 96000, which is dropped.
INSTANTIATE_TEST_SUITE_P(
    Cases, AudioDeviceRatesTest,
    ::testing::Values(RatesCase{"Continuous", {{44100, 96000}}, {}, {44100, 48000, 88200, 96000}},
                      RatesCase{"DiscreteInDeviceOrder", {{48000, 48000}, {44100, 44100}}, {}, {48000, 44100}},
                      RatesCase{"EndsOutsideTheEngineRates", {{8000, 50000}}, {}, {44100, 48000}},
                      RatesCase{"InputLacks96000", {{44100, 96000}}, {{44100, 48000}, {88200, 88200}},
                                {44100, 48000, 88200}}),
    [](const ::testing::TestParamInfo<RatesCase>& info) { return std::string(info.param.name); });

TEST_F(AudioDeviceTest, RateListFailsWhenTheDeviceCannotBeAsked)
{
    FakeDevice output = alsaDevice("out", 0, 2);
    backend.addDevice(output);
    open();
    device = makeDevice(-1, 0);
    // Set after the device is made, so that the failure hits the rate query and not the set-up.
    backend.device("out")->ratesStatus = pa::kAudioHardwareUnspecifiedError;
    takeLastError();
    std::vector<int> list;
    EXPECT_FALSE(device->listAvailableSampleRates(list));
    EXPECT_TRUE(list.empty());
    // The text names the size query, the step that comes before reading the ranges themselves.
    EXPECT_EQ(takeLastError(),
              "AudioObjectGetPropertyDataSize failed with: " + std::to_string(pa::audioStatusCode(pa::kAudioHardwareUnspecifiedError)) +
                  " for kAudioDevicePropertyAvailableNominalSampleRates");
}

TEST_F(AudioDeviceTest, BufferSizesFollowBothDevicesRanges)
{
    struct Case {
        pa::AudioValueRange output;
        pa::AudioValueRange input;
        int32_t inputStatus;
        std::vector<int> expected;
    };
    // The offered sizes are powers of two that both ranges contain. 14 to 4096 starts at 32, since
    // 16 is not offered although it fits. 32 to 32768 against 128 to 256 leaves 128 and 256. When
    // the input's range cannot be read, the list stays empty.
    const Case cases[] = {
        {{14, 4096}, {0, 40000}, 0, {32, 64, 128, 256, 512, 1024, 2048, 4096}},
        {{64, 64}, {0, 40000}, 0, {64}},
        {{32, 32768}, {128, 256}, 0, {128, 256}},
        {{32, 32768}, {0, 40000}, pa::kAudioHardwareUnspecifiedError, {}},
    };
    for (const Case& each : cases) {
        delete device;
        device = nullptr;
        // Each case needs a new manager, so that open() builds its table from the ranges just set.
        // The old device is deleted first because it belongs to the old manager.
        DeviceManager::deleteInstance();
        backend.removeDevice("out");
        backend.removeDevice("in");
        FakeDevice output = alsaDevice("out", 0, 2);
        output.bufferRange = each.output;
        backend.addDevice(output);
        FakeDevice input = alsaDevice("in", 2, 0);
        input.bufferRange = each.input;
        input.bufferRangeStatus = each.inputStatus;
        backend.addDevice(input);
        open();
        device = makeDevice(1, 0);
        std::vector<int> sizes;
        // True is expected in the failing case as well: there the empty list is the sign, not the
        // return value.
        EXPECT_TRUE(device->listAvailableBufferSizes(sizes));
        EXPECT_EQ(sizes, each.expected);
    }
}

TEST_F(AudioDeviceTest, LatencyAndDeviceFacts)
{
    FakeDevice output = alsaDevice("out", 2, 2);
    // The figures all differ, so a latency built from the wrong one gives a wrong sum.
    output.outputLatency = 100;
    output.inputLatency = 50;
    output.safetyOffset = 12;
    output.bufferSize = 256;
    output.nominalRate = 48000.7;
    backend.addDevice(output);
    backend.addDevice(alsaDevice("silent", 0, 0));
    open();
    device = makeDevice(0, 0);
    takeLastError();
    double ms = 0;
    EXPECT_FALSE(device->getInputLatency(ms));
    EXPECT_EQ(takeLastError(), "no stream");
    play();
    ASSERT_TRUE(DeviceManager::getInstance()->playStopReq(&instance, false));
    ASSERT_TRUE(device->getOutputLatency(ms));  // a stopped device keeps its stream
    // Safety offset, device latency and one engine block: 12 + 100 + 512 = 624 frames, about 14.15
    // ms. The engine's rate and block count here, not the device's 48000.7 Hz and 256 frames.
    EXPECT_DOUBLE_EQ(ms, (12 + 100 + 512) / 44100.0 * 1000.0);
    ASSERT_TRUE(device->getInputLatency(ms));
    EXPECT_DOUBLE_EQ(ms, (12 + 50 + 512) / 44100.0 * 1000.0);

    backend.device("out")->latencyStatus = pa::kAudioHardwareUnknownPropertyError;
    ASSERT_TRUE(device->getOutputLatency(ms));
    // With the latency query failing, the safety offset drops out too and just the block remains,
    // about 11.61 ms. The call still succeeds but leaves an error text behind.
    EXPECT_DOUBLE_EQ(ms, 512 / 44100.0 * 1000.0);
    // rfind() with position 0 can match at the very start only, which makes this a test for the
    // prefix.
    EXPECT_EQ(takeLastError().rfind("AudioObjectGetPropertyData failed with: ", 0), 0u);

    int frames = 0;
    int rate = 0;
    EXPECT_TRUE(AudioDevice::getDevicePreferredBufferSize(0, frames));
    EXPECT_EQ(frames, 256);
    EXPECT_TRUE(AudioDevice::getDeviceCurrentSampleRate(0, rate));
    // The fraction is cut off, not rounded: 48000.7 would round to 48001.
    EXPECT_EQ(rate, 48000);
    EXPECT_NE(AudioDevice::getCoreAudioDeviceId(0), 0u);
    EXPECT_EQ(AudioDevice::getCoreAudioDeviceId(1), 0u);  // no channels: no device object
    // The table holds two devices, so index 9 is past its end. This lookup answers 0, while the
    // rate query below returns false.
    EXPECT_EQ(AudioDevice::getCoreAudioDeviceId(9), 0u);
    EXPECT_FALSE(AudioDevice::getDeviceCurrentSampleRate(9, rate));
    EXPECT_FALSE(AudioDevice::launchControlPanel(nullptr));
}

}  // namespace
}  // namespace orvane::test
