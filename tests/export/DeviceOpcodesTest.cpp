/*
 * Checks how the audio device opcodes answer when no device is chosen, when a device id is unknown
 * and when the engine runs in ReWire mode. No test selects a real device, so the expected answers
 * do not depend on the machine's sound hardware. The fixture does not start the engine: each test
 * calls initialize itself, because the ReWire test must first write the parameter file that the
 * engine reads at startup. Results are checked in the returned status, the text from lastError,
 * the output variables and, for ReWire mode, the log.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "support/ScopedHome.h"
#include "support/ScopedLog.h"
#include "support/TestHost.h"

using orvane::test::ScopedHome;
using orvane::test::TestHost;
namespace fs = std::filesystem;

namespace {

class DeviceOpcodes : public ::testing::Test {
protected:
    std::string logPath() const
    {
        return _home.dataHome() + "/Lumetra/Scorra 2013/OrvaneEngine/OrvaneEngine_x64.log";
    }
    // Looks for a message of level 'I' equal to the whole text; a partial match is not enough.
    bool logHas(const std::string& text) const
    {
        for (const auto& message : orvane::test::logFileMessages(logPath(), 'I'))
            if (message == text)
                return true;
        return false;
    }
    // Writes the file that puts the next initialize into ReWire mode, with the sample rate on the
    // first line and the buffer size on the second. It has no effect on an engine that is already
    // running in these tests, so call it first.
    void writeParams(const std::string& content) const
    {
        const std::string path = _home.dataHome() + "/Lumetra/Common/scorra_x64.rewire";
        // An output file stream does not create missing folders, and the engine has not run yet to
        // make them.
        fs::create_directories(fs::path(path).parent_path());
        // The temporary stream is destroyed at the end of this statement, which flushes and closes
        // the file before initialize reads it.
        std::ofstream(path) << content;
    }

    ScopedHome _home;
    TestHost _host;
};

// An id that no device is expected to have. It differs from -1, which stands for no device and is
// accepted by the device setter.
constexpr int kNoSuchDevice = 9999;

}  // namespace

TEST_F(DeviceOpcodes, WithoutADeviceEachOpcodeAnswersItsText)
{
    ASSERT_EQ(_host.initialize(), 0);
    int value = 7, count = 7;
    float latency = 7.0f;
    // One call and its expected answer: a and b are the two pointers, i1 is the first integer, and
    // text is what lastError must return afterwards.
    struct Case {
        int opcode;
        void *a, *b;
        int i1;
        int result;
        const char* text;
    };
    // The rows also fix the order of checks. A sample rate list without an array but with a count
    // gets as far as the missing device, while one without a count stops at the null pointer. The
    // stereo pair getters show the same order: null gives the pointer text, a valid pointer the
    // device text.
    const Case cases[] = {
        {kOV_Engine_AudioDevice_SampleRate_List, nullptr, &count, 0, 1, "No current audio device"},
        {kOV_Engine_AudioDevice_SampleRate_List, nullptr, nullptr, 0, 1, "Input parameter is null"},
        {kOV_Engine_AudioDevice_BufferSize_List, &value, &count, 1, 1, "No current audio device"},
        {kOV_Engine_AudioDevice_OutputStereoPair_Set, nullptr, nullptr, 0, 1,
         "No current audio device or playback is active and should be inactive"},
        {kOV_Engine_AudioDevice_InputStereoPair_Set, nullptr, nullptr, 0, 1,
         "No current audio device or playback is active and should be inactive"},
        {kOV_Engine_AudioDevice_OutputStereoPair_Get, nullptr, nullptr, 0, 1, "Input parameter is null"},
        {kOV_Engine_AudioDevice_InputStereoPair_Get, nullptr, nullptr, 0, 1, "Input parameter is null"},
        {kOV_Engine_AudioDevice_OutputStereoPair_Get, &value, nullptr, 0, 1, "No current audio device"},
        {kOV_Engine_AudioDevice_NumOutputs_Get, &value, nullptr, 0, 1, "No current audio device"},
        {kOV_Engine_AudioDevice_NumInputs_Get, &value, nullptr, 0, 1, "No current audio device"},
        {kOV_Engine_AudioDevice_Output_Latency_Get, &latency, nullptr, 0, 1,
         "No current audio device or playback is inactive and should be active"},
        {kOV_Engine_AudioDevice_Input_Latency_Get, &latency, nullptr, 0, 1,
         "No current audio device or playback is inactive and should be active"},
        {kOV_Engine_AudioDevice_Get, &value, nullptr, 0, 1, "Input parameter is null"},
        {kOV_Engine_AudioDevice_CoreAudioID_Get, nullptr, nullptr, 0, 1, "Input parameter is null"},
        {kOV_Engine_Audio_IsPlaying, nullptr, nullptr, 0, 1, "Input parameter is null"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(_host.call(c.opcode, c.a, c.b, c.i1), c.result) << c.opcode;
        EXPECT_EQ(_host.lastError(), c.text) << c.opcode;
    }
    // Many rows share this variable, so one check after the loop covers them all.
    EXPECT_EQ(value, 7) << "no value is written without a device";
    EXPECT_EQ(latency, 7.0f);
    // ShowPanel answers 3 with no text, the same answer that numbers outside the opcode table get.
    EXPECT_EQ(_host.call(kOV_Engine_AudioDevice_ShowPanel), 3);
    EXPECT_EQ(_host.lastError(), "");

    int output = 0, input = 0;
    EXPECT_EQ(_host.call(kOV_Engine_AudioDevice_Set, nullptr, nullptr, kNoSuchDevice, -1), 1);
    EXPECT_EQ(_host.lastError(), "Device is invalid or unavailable");
    // Passing -1 for both devices succeeds and leaves none selected, and the getter then reports
    // -1 twice. The zeros set above prove that it really wrote them.
    EXPECT_EQ(_host.call(kOV_Engine_AudioDevice_Set, nullptr, nullptr, -1, -1), 0);
    EXPECT_EQ(_host.call(kOV_Engine_AudioDevice_Get, &output, &input), 0);
    EXPECT_EQ(output, -1);
    EXPECT_EQ(input, -1);
    EXPECT_EQ(_host.shutdown(), 0);
}

TEST_F(DeviceOpcodes, UnknownDeviceIdsAnswerZeroOrTheEnginesOwnValues)
{
    ASSERT_EQ(_host.initialize(), 0);
    // Settings are accepted without a device. These two numbers are the fallback that the failing
    // getters below must write.
    ASSERT_EQ(_host.call(kOV_Engine_AudioDevice_Settings, nullptr, nullptr, 48000, 256), 0);
    int id = 7, rate = 0, frames = 0;
    EXPECT_EQ(_host.call(kOV_Engine_AudioDevice_CoreAudioID_Get, &id, nullptr, kNoSuchDevice), 0);
    EXPECT_EQ(id, 0);
    // Unlike the other refusals, this one fails with status 1 and still fills the output, here
    // with the engine's own rate of 48000. A caller that looks at the value alone would not notice
    // the failure.
    EXPECT_EQ(_host.call(kOV_Engine_AudioDevice_CurrentSampleRate_Get, &rate, nullptr, kNoSuchDevice), 1);
    EXPECT_EQ(rate, 48000);
    EXPECT_EQ(_host.lastError(), "The device's sample rate cannot be read");
    EXPECT_EQ(_host.call(kOV_Engine_AudioDevice_PreferredBufferSize_Get, &frames, nullptr, kNoSuchDevice), 1);
    EXPECT_EQ(frames, 256);
    EXPECT_EQ(_host.lastError(), "The device's preferred buffer size cannot be read");
    EXPECT_EQ(_host.shutdown(), 0);
}

TEST_F(DeviceOpcodes, ReWireModeRefusesDeviceOpcodesAfterTheirLogLineButKeepsTheOthers)
{
    // Must come before initialize, since the mode is settled during startup.
    writeParams("48000\n256\n");
    ASSERT_EQ(_host.initialize(), 0);
    // Discards any text left by startup, so the empty text expected after the loop speaks for the
    // refused opcodes alone.
    _host.lastError();
    int value = 7, count = 7, rate = 7, frames = 7;
    float latency = 7.0f;
    struct Named {
        int opcode;
        const char* name;
    };
// The # operator turns the argument's spelling into a string, so the number that is called and the
// name sought in the log come from one source.
#define NAMED(opcode) Named{opcode, #opcode}
    const Named refused[] = {
        NAMED(kOV_Engine_AudioDevice_List),
        NAMED(kOV_Engine_AudioDevice_Set),
        NAMED(kOV_Engine_AudioDevice_Get),
        NAMED(kOV_Engine_AudioDevice_ShowPanel),
        NAMED(kOV_Engine_AudioDevice_SampleRate_List),
        NAMED(kOV_Engine_AudioDevice_BufferSize_List),
        NAMED(kOV_Engine_AudioDevice_Settings),
        NAMED(kOV_Engine_AudioDevice_Settings_Get),
        NAMED(kOV_Engine_AudioDevice_OutputStereoPair_Set),
        NAMED(kOV_Engine_AudioDevice_OutputStereoPair_Get),
        NAMED(kOV_Engine_AudioDevice_NumOutputs_Get),
        NAMED(kOV_Engine_AudioDevice_Output_Latency_Get),
        NAMED(kOV_Engine_AudioDevice_InputStereoPair_Set),
        NAMED(kOV_Engine_AudioDevice_InputStereoPair_Get),
        NAMED(kOV_Engine_AudioDevice_NumInputs_Get),
        NAMED(kOV_Engine_AudioDevice_Input_Latency_Get),
    };
#undef NAMED
    for (const Named& r : refused) {
        // The latency getters work with a float and the rest are given an int, so each kind gets
        // its own marker variable to watch.
        void* a = r.opcode == kOV_Engine_AudioDevice_Output_Latency_Get ||
                          r.opcode == kOV_Engine_AudioDevice_Input_Latency_Get
                      ? static_cast<void*>(&latency)
                      : static_cast<void*>(&value);
        // One set of arguments serves the whole table because the mode is checked before the
        // arguments are used; the markers below stay at 7.
        EXPECT_EQ(_host.call(r.opcode, a, &count, 1, 256), 9) << r.name;
    }
    EXPECT_EQ(value, 7);
    EXPECT_EQ(count, 7);
    EXPECT_EQ(latency, 7.0f);
    EXPECT_EQ(_host.lastError(), "");

    EXPECT_EQ(_host.call(kOV_Engine_AudioInput_Monitoring_Enable, nullptr, nullptr, 1), 0);
    EXPECT_EQ(_host.call(kOV_Engine_AudioDevice_CoreAudioID_Get, &value, nullptr, kNoSuchDevice), 0);
    EXPECT_EQ(value, 0);
    // Falls back to the rate from the parameter file, as the frames do two calls later with 256.
    EXPECT_EQ(_host.call(kOV_Engine_AudioDevice_CurrentSampleRate_Get, &rate, nullptr, kNoSuchDevice), 1);
    EXPECT_EQ(rate, 48000);
    EXPECT_EQ(_host.call(kOV_Engine_AudioDevice_PreferredBufferSize_Get, &frames, nullptr, kNoSuchDevice), 1);
    EXPECT_EQ(frames, 256);
    EXPECT_EQ(_host.call(kOV_Engine_AudioDevice_ChangeSampleRate_Set, nullptr, nullptr, 1), 0);
    // Offline rendering is refused in this mode too, although it is not in the table of device
    // opcodes.
    EXPECT_EQ(_host.call(kOV_Engine_Offline_Set, nullptr, nullptr, 1), 9);
    bool playing = true;
    EXPECT_EQ(_host.call(kOV_Engine_Audio_IsPlaying, &playing), 0);
    EXPECT_FALSE(playing);
    EXPECT_EQ(_host.call(kOV_Engine_Audio_Stop), 7);
    EXPECT_EQ(_host.lastError(), "Playback is already inactive") << "the ReWire device is the target";
    EXPECT_EQ(_host.shutdown(), 0);

    // A refused opcode still leaves its name in the log, so the name is written before the mode
    // check. The opcodes below work in this mode and leave none.
    for (const Named& r : refused)
        EXPECT_TRUE(logHas(r.name)) << r.name;
    EXPECT_FALSE(logHas("kOV_Engine_AudioInput_Monitoring_Enable"));
    EXPECT_FALSE(logHas("kOV_Engine_AudioDevice_CoreAudioID_Get"));
    EXPECT_FALSE(logHas("kOV_Engine_AudioDevice_ChangeSampleRate_Set"));
}
