/*
 * Runs the engine against a real JACK server with a dummy driver, from listing devices through
 * selection to playback. The server and the home folder are shared by the whole suite, while each
 * test starts and stops its own engine. Tests find the device by name, select it by the id from
 * the list, and only then start audio. During playback the server's thread drives the process
 * function, and the tests watch it through the call records that TestHost keeps.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "support/JackProbe.h"
#include "support/JackServer.h"
#include "support/ScopedHome.h"
#include "support/ScopedLog.h"
#include "support/TestHost.h"

using orvane::test::JackProbe;
using orvane::test::JackServer;
using orvane::test::ScopedHome;
using orvane::test::TestHost;

namespace {

// The engine through engineOpcode on a JACK dummy server with four playback and capture ports.
class EngineOnJackConcurrency : public ::testing::Test {
protected:
    // Runs once, before the first test. The home folder is created ahead of the server and deleted
    // after it, so it exists for as long as the server runs.
    static void SetUpTestSuite()
    {
        s_home = new ScopedHome;
        JackServer::Options options;
        options.playbackPorts = 4;
        options.capturePorts = 4;
        s_server = new JackServer(options);
    }
    static void TearDownTestSuite()
    {
        delete s_server;
        delete s_home;
    }
    void SetUp() override
    {
        // Stops the test when the server is not up and prints its log, which tells more than the
        // engine errors that would follow.
        ASSERT_TRUE(s_server->ready()) << s_server->log();
        ASSERT_EQ(_host.initialize(), 0);
        // Installed again for each test, because the engine started just above is a new one.
        ASSERT_EQ(_host.installProcessFunction(), 0);
    }
    void TearDown() override { EXPECT_EQ(_host.shutdown(), 0); }

    // Lists in two steps: a null array asks for the count, then a second call fills the records.
    // With 3 devices it makes room for 5, offers all 5 and expects 3 written, so the engine must
    // report what it wrote and not the capacity.
    std::vector<OVAudioDeviceRecord> listDevices()
    {
        int count = -1;
        EXPECT_EQ(_host.call(kOV_Engine_AudioDevice_List, nullptr, &count), 0);
        // A failed query leaves count at -1. Without the clamp, a negative count could turn into a
        // huge size when converted.
        std::vector<OVAudioDeviceRecord> records(static_cast<std::size_t>(std::max(count, 0)) + 2);
        int written = -1;
        EXPECT_EQ(_host.call(kOV_Engine_AudioDevice_List, records.data(), &written, count + 2), 0);
        EXPECT_EQ(written, count);
        records.resize(static_cast<std::size_t>(std::max(written, 0)));
        return records;
    }

    // Looks the id up by name and gives -1 when the device is missing, so callers check for a
    // non-negative result before using it.
    int systemDevice()
    {
        for (const auto& record : listDevices())
            if (std::string(record.name) == "system")
                return record.deviceId;
        return -1;
    }

    static ScopedHome* s_home;
    static JackServer* s_server;
    TestHost _host;
};

ScopedHome* EngineOnJackConcurrency::s_home = nullptr;
JackServer* EngineOnJackConcurrency::s_server = nullptr;

}  // namespace

TEST_F(EngineOnJackConcurrency, DeviceListGivesTheServersDeviceAndFollowsTheListProtocol)
{
    const auto devices = listDevices();
    ASSERT_FALSE(devices.empty());
    const OVAudioDeviceRecord* system = nullptr;
    for (const auto& record : devices) {
        // Every device of this platform, JACK or ALSA, lists as a CoreAudio device.
        EXPECT_EQ(+record.driverType, kOV_Driver_CoreAudio) << record.name;  // + reads packed fields by value
        EXPECT_EQ(+record.isASIO, 0);
        int id = 0;
        EXPECT_EQ(_host.call(kOV_Engine_AudioDevice_CoreAudioID_Get, &id, nullptr, record.deviceId), 0);
        EXPECT_NE(id, 0) << record.name;
        // The last byte must be the terminator, or building a string from the name could read past
        // the field.
        EXPECT_EQ(record.name[OV_NAME_FIELD_SIZE - 1], '\0');
        if (std::string(record.name) == "system")
            system = &record;
    }
    ASSERT_NE(system, nullptr);
    EXPECT_EQ(+system->maxOutputs, 4);
    EXPECT_EQ(+system->maxInputs, 4);
    EXPECT_EQ(+system->defaultSampleRate, 44100);

    // Two records but a capacity of one: the second keeps its fill if the engine respects the
    // limit.
    OVAudioDeviceRecord one[2];
    std::memset(one, 0x7E, sizeof one);
    int written = -1;
    EXPECT_EQ(_host.call(kOV_Engine_AudioDevice_List, one, &written, 1), 0);
    EXPECT_EQ(written, 1);
    EXPECT_EQ(static_cast<unsigned char>(one[1].name[0]), 0x7E) << "only the capacity is written";
    EXPECT_EQ(_host.call(kOV_Engine_AudioDevice_List, one, nullptr, 1), 1);
    EXPECT_EQ(_host.lastError(), "Input parameter is null");
}

TEST_F(EngineOnJackConcurrency, DeviceChoiceChannelsPairsAndLists)
{
    const int system = systemDevice();
    ASSERT_GE(system, 0);
    int output = 5, input = 5, value = -1;
    // Runs before a device is chosen, to show that the answers below come from the selection.
    EXPECT_EQ(_host.call(kOV_Engine_AudioDevice_NumOutputs_Get, &value), 1);
    EXPECT_EQ(_host.lastError(), "No current audio device");
    EXPECT_EQ(_host.call(kOV_Engine_AudioDevice_SampleRate_List, nullptr, &value), 1);
    EXPECT_EQ(_host.lastError(), "No current audio device");
    EXPECT_EQ(_host.call(kOV_Engine_AudioDevice_Set, nullptr, nullptr, 9999, -1), 1);
    EXPECT_EQ(_host.lastError(), "Device is invalid or unavailable");

    ASSERT_EQ(_host.call(kOV_Engine_AudioDevice_Set, nullptr, nullptr, system, system), 0);
    EXPECT_EQ(_host.call(kOV_Engine_AudioDevice_Get, &output, &input), 0);
    EXPECT_EQ(output, system);
    EXPECT_EQ(input, system);
    EXPECT_EQ(_host.call(kOV_Engine_AudioDevice_NumOutputs_Get, &value), 0);
    EXPECT_EQ(value, 4);
    EXPECT_EQ(_host.call(kOV_Engine_AudioDevice_NumInputs_Get, &value), 0);
    EXPECT_EQ(value, 4);
    // Pairs count from zero, so four channels give pairs 0 and 1. That makes 1 the last valid pair
    // here and 2 the first one refused below.
    EXPECT_EQ(_host.call(kOV_Engine_AudioDevice_OutputStereoPair_Set, nullptr, nullptr, 1), 0);
    EXPECT_EQ(_host.call(kOV_Engine_AudioDevice_OutputStereoPair_Get, &value), 0);
    EXPECT_EQ(value, 1);
    EXPECT_EQ(_host.call(kOV_Engine_AudioDevice_InputStereoPair_Set, nullptr, nullptr, 2), 1);
    EXPECT_EQ(_host.lastError(), "Pair is out of range");
    EXPECT_EQ(_host.call(kOV_Engine_AudioDevice_InputStereoPair_Get, nullptr), 1);
    EXPECT_EQ(_host.lastError(), "Input parameter is null");

    int count = -1;
    EXPECT_EQ(_host.call(kOV_Engine_AudioDevice_SampleRate_List, nullptr, &count), 0);
    ASSERT_GE(count, 1);
    std::vector<int> rates(static_cast<std::size_t>(count));
    EXPECT_EQ(_host.call(kOV_Engine_AudioDevice_SampleRate_List, rates.data(), &count, count), 0);
    EXPECT_NE(std::find(rates.begin(), rates.end(), 44100), rates.end());
    // A null array asks for the count alone, and succeeds now that a device is selected.
    EXPECT_EQ(_host.call(kOV_Engine_AudioDevice_BufferSize_List, nullptr, &count), 0) << count;

    float latency = -1.0f;
    // Selecting a device is not enough for a latency; playback must be running, as the next test
    // shows.
    EXPECT_EQ(_host.call(kOV_Engine_AudioDevice_Output_Latency_Get, &latency), 1);
    EXPECT_EQ(_host.lastError(), "No current audio device or playback is inactive and should be active");

    EXPECT_EQ(_host.call(kOV_Engine_AudioDevice_Set, nullptr, nullptr, -1, -1), 0);
    EXPECT_EQ(_host.call(kOV_Engine_AudioDevice_Get, &output, &input), 0);
    EXPECT_EQ(output, -1);
    EXPECT_EQ(input, -1);
}

TEST_F(EngineOnJackConcurrency, PlaybackCallsTheProcessFunctionAtTheServersPace)
{
    const int system = systemDevice();
    ASSERT_GE(system, 0);
    ASSERT_EQ(_host.call(kOV_Engine_AudioDevice_Set, nullptr, nullptr, system, -1), 0);
    ASSERT_EQ(_host.call(kOV_Engine_Audio_Start), 0) << _host.lastError();
    bool playing = false;
    EXPECT_EQ(_host.call(kOV_Engine_Audio_IsPlaying, &playing), 0);
    EXPECT_TRUE(playing);
    // Waits for eight blocks so that the delay of starting the stream stays out of the
    // measurement.
    ASSERT_TRUE(_host.waitForProcessCalls(8));

    // Blocks come at 44100 / 512 a second; a loaded machine may lag, never run ahead.
    const std::size_t before = _host.processCallCount();
    const auto start = std::chrono::steady_clock::now();
    std::this_thread::sleep_for(std::chrono::seconds(2));
    // Uses the time that really passed, since a sleep may last longer than asked.
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    const double blocks = static_cast<double>(_host.processCallCount() - before);
    // For exactly 2 seconds this gives about 172 blocks, so the limits below allow roughly 43 to
    // 219. The extra 4 in the upper one absorbs blocks that arrive around the two readings.
    const double expected = seconds * 44100.0 / 512.0;
    EXPECT_LT(blocks, expected * 1.25 + 4);
    EXPECT_GT(blocks, expected * 0.25);
    const auto calls = _host.processCalls();
    EXPECT_EQ(calls.back().frames, 512);
    EXPECT_TRUE(calls.back().hasInput) << "the device's inputs reach the host";
    // Blocks arrive on another thread than the test's own, so whatever the process function shares
    // with the host needs synchronisation.
    EXPECT_NE(calls.back().thread, std::this_thread::get_id());

    float latency = -1.0f;
    EXPECT_EQ(_host.call(kOV_Engine_AudioDevice_Output_Latency_Get, &latency), 0);
    EXPECT_GE(latency, 0.0f);
    // Drops earlier callbacks, so that the single load report counted below belongs to this idle
    // call.
    _host.clearCallbacks();
    EXPECT_EQ(_host.call(kOV_Engine_Idle), 0);
    const auto load = _host.callbacksWithCode(kOV_Host_AudioLoad);
    ASSERT_EQ(load.size(), 1u);
    EXPECT_GE(load[0].f, 0.0f);
    // Neither the device nor its stereo pair can be changed while audio runs, and each has its own
    // text.
    EXPECT_EQ(_host.call(kOV_Engine_AudioDevice_Set, nullptr, nullptr, -1, -1), 1);
    EXPECT_EQ(_host.lastError(), "Playback is active and should be inactive");
    EXPECT_EQ(_host.call(kOV_Engine_AudioDevice_OutputStereoPair_Set, nullptr, nullptr, 0), 1);
    EXPECT_EQ(_host.lastError(), "No current audio device or playback is active and should be inactive");

    EXPECT_EQ(_host.call(kOV_Engine_Audio_Stop), 0);
    const std::size_t stoppedAt = _host.processCallCount();
    // About 17 blocks would fit into 200 ms at this rate, so a stream that kept running would be
    // noticed.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    EXPECT_EQ(_host.processCallCount(), stoppedAt) << "no blocks after the stop";
    EXPECT_EQ(_host.call(kOV_Engine_Audio_Start), 0) << "plays again";
    // The argument is a total since the host began counting, not a number of further calls, hence
    // the sum.
    EXPECT_TRUE(_host.waitForProcessCalls(stoppedAt + 4));
}

// An input device entry without inputs is no input at all: the output device
// plays alone, with a log line, instead of a duplex stream that cannot open.
TEST_F(EngineOnJackConcurrency, AnInputDeviceWithoutInputsLeavesTheOutputDeviceAlone)
{
    // The client has two outputs and no inputs. It must stay alive during the whole test, because
    // its ports are what the engine lists as a device.
    JackProbe listener("outputsonly", 2, 0);
    ASSERT_TRUE(listener.ok()) << listener.openStatus();
    // A fresh engine lists the new client.
    ASSERT_EQ(_host.shutdown(), 0);
    // The engine from SetUp started before the client existed. This second one is the engine that
    // TearDown shuts down.
    ASSERT_EQ(_host.initialize(), 0);
    ASSERT_EQ(_host.installProcessFunction(), 0);
    const int system = systemDevice();
    ASSERT_GE(system, 0);
    int outputsOnly = -1;
    for (const auto& record : listDevices()) {
        if (std::string(record.name) == "outputsonly") {
            outputsOnly = record.deviceId;
            EXPECT_EQ(+record.maxInputs, 0);
            EXPECT_EQ(+record.maxOutputs, 2);
        }
    }
    ASSERT_GE(outputsOnly, 0);

    ASSERT_EQ(_host.call(kOV_Engine_AudioDevice_Set, nullptr, nullptr, system, outputsOnly), 0);
    int output = 5, input = 5, value = -1;
    EXPECT_EQ(_host.call(kOV_Engine_AudioDevice_Get, &output, &input), 0);
    EXPECT_EQ(output, system);
    EXPECT_EQ(input, system) << "the output device's own inputs, as for an input that is not listed";
    // The 4 inputs belong to the system device; the device that was asked for has none.
    EXPECT_EQ(_host.call(kOV_Engine_AudioDevice_NumInputs_Get, &value), 0);
    EXPECT_EQ(value, 4);
    ASSERT_EQ(_host.call(kOV_Engine_Audio_Start), 0) << _host.lastError();
    ASSERT_TRUE(_host.waitForProcessCalls(_host.processCallCount() + 4, std::chrono::seconds(10)));
    EXPECT_EQ(_host.call(kOV_Engine_Audio_Stop), 0);
    const auto lines = orvane::test::logFileMessages(
        s_home->dataHome() + "/Lumetra/Scorra 2013/OrvaneEngine/OrvaneEngine_x64.log", 'I');
    EXPECT_NE(std::find_if(lines.begin(), lines.end(),
                           [](const std::string& line) {
                               // The log line is how a user can tell that the requested input was
                               // dropped, since the set call itself succeeds.
                               return line.find("input device outputsonly has no inputs") != std::string::npos;
                           }),
              lines.end());
}
