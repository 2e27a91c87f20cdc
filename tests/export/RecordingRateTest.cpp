#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <condition_variable>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "support/JackServer.h"
#include "support/ScopedHome.h"
#include "support/ScopedLog.h"
#include "support/SoundFileCheck.h"
#include "support/TestHost.h"

using orvane::test::JackServer;
using orvane::test::ScopedHome;
using orvane::test::TestHost;
namespace fs = std::filesystem;

namespace {

constexpr const char* kRateRefused = "Cannot change the sample rate while recording";

// One engineOpcode call of a case, with the answer it must give.
struct Step {
    int opcode;
    int i1, i2;
    int result = 0;
};

// An offline render that ends at a length of the host's own: the process function works out the
// rate from each block, and once the length is reached it waits in the next block until the test
// has stopped the recording, as the engine's header tells hosts to do.
class HeldRender {
public:
    HeldRender(TestHost& host, double seconds) : _host(host), _state(std::make_shared<State>())
    {
        host.setProcessHook([state = _state, seconds](OVMIDIEvents* events, OVSyncInfo*, double blockMs, int frames,
                                                      float**, float** mixA, float**) {
            events->numEvents = 0;
            const double rate = std::round(frames * 1000.0 / blockMs);
            if (static_cast<double>(state->frames) >= std::llround(seconds * rate)) {
                std::unique_lock<std::mutex> lock(state->mutex);
                state->holding = true;
                state->changed.notify_all();
                // Bounded, so that a failed test cannot keep the engine's thread for good.
                state->changed.wait_for(lock, std::chrono::seconds(60), [&] { return state->released; });
                return;
            }
            for (int i = 0; i < frames; ++i)
                mixA[0][i] = mixA[1][i] = 0.25f;
            state->frames += frames;
        });
    }
    ~HeldRender() { release(); }

    // Plays offline until the length is reached, then stops the recording and playback.
    void run()
    {
        ASSERT_EQ(_host.installProcessFunction(), 0);
        ASSERT_EQ(_host.call(kOV_Engine_Audio_Start), 0) << _host.lastError();
        {
            std::unique_lock<std::mutex> lock(_state->mutex);
            ASSERT_TRUE(_state->changed.wait_for(lock, std::chrono::seconds(60), [&] { return _state->holding; }));
        }
        EXPECT_EQ(_host.call(kOV_Engine_Recording_Stop), 0) << _host.lastError();
        release();
        EXPECT_EQ(_host.call(kOV_Engine_Audio_Stop), 0);
    }

private:
    struct State {
        std::mutex mutex;
        std::condition_variable changed;
        bool holding = false;
        bool released = false;
        long long frames = 0;  // the render thread's own
    };

    void release()
    {
        std::lock_guard<std::mutex> lock(_state->mutex);
        _state->released = true;
        _state->changed.notify_all();
    }

    TestHost& _host;
    std::shared_ptr<State> _state;
};

class RecordingRate : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_EQ(_host.initialize(), 0); }
    void TearDown() override { EXPECT_EQ(_host.shutdown(), 0); }

    void runSteps(const std::vector<Step>& steps)
    {
        for (const Step& s : steps)
            ASSERT_EQ(_host.call(s.opcode, nullptr, nullptr, s.i1, s.i2), s.result)
                << s.opcode << " " << s.i1 << " " << s.i2 << ": " << _host.lastError();
    }
    int setFile(const std::string& path, int type = 0, int bits = 16)
    {
        return _host.call(kOV_Engine_Recording_File_Set, const_cast<char*>(path.c_str()), nullptr, type, bits);
    }
    void expectSettings(int rate, int block)
    {
        int gotRate = 0, gotBlock = 0;
        ASSERT_EQ(_host.call(kOV_Engine_AudioDevice_Settings_Get, &gotRate, &gotBlock), 0);
        EXPECT_EQ(gotRate, rate);
        EXPECT_EQ(gotBlock, block);
    }
    // The file holds length x rate frames, made up to whole blocks, under a header of that rate.
    static void expectFile(const std::string& path, double seconds, int rate, int block)
    {
        const auto data = orvane::test::readWithSndfile(path);
        ASSERT_TRUE(data.ok) << path;
        EXPECT_EQ(data.sampleRate, rate);
        const long long wanted = std::llround(seconds * rate);
        EXPECT_EQ(data.frames, (wanted + block - 1) / block * block) << "rate " << rate << ", block " << block;
    }
    bool logHas(char level, const std::string& text) const
    {
        const std::string log = _home.dataHome() + "/Lumetra/Scorra 2013/OrvaneEngine/OrvaneEngine_x64.log";
        for (const auto& message : orvane::test::logFileMessages(log, level))
            if (message.find(text) != std::string::npos)
                return true;
        return false;
    }

    ScopedHome _home;
    TestHost _host;
};

}  // namespace

// Every path that changes the rate between setting a file and recording into it gives the file
// the rate its samples are rendered at.
TEST_F(RecordingRate, AFileSetBeforeARateChangeTakesTheNewRate)
{
    struct Case {
        const char* name;
        std::vector<Step> before, after;  // around kOV_Engine_Recording_File_Set
        int rate, block;
        int type, bits;
    };
    const std::vector<Case> cases = {
        {"offline entry with a rate", {}, {{kOV_Engine_Offline_Set, 1, 48000}}, 48000, 512, 0, 16},
        {"the sample-rate opcode, then offline",
         {},
         {{kOV_Engine_AudioDevice_Settings, 48000, 256}, {kOV_Engine_Offline_Set, 1, 0}},
         48000, 256, 1, 24},
        {"the sample-rate opcode while offline",
         {{kOV_Engine_Offline_Set, 1, 0}},
         {{kOV_Engine_AudioDevice_Settings, 96000, 512}},
         96000, 512, 1, 32},
        {"leaving offline returns to the earlier rate",
         {{kOV_Engine_Offline_Set, 1, 96000}},
         {{kOV_Engine_Offline_Set, 0, 0}, {kOV_Engine_Offline_Set, 1, 0}},
         44100, 512, 0, 32},
        {"a rate the engine does not take",
         {{kOV_Engine_Offline_Set, 1, 48000}},
         {{kOV_Engine_Offline_Set, 1, 50000}},
         44100, 512, 0, 24},
        {"a block change alone", {{kOV_Engine_Offline_Set, 1, 48000}}, {{kOV_Engine_AudioDevice_Settings, 48000, 128}},
         48000, 128, 0, 16},
    };
    constexpr double kSeconds = 0.3;
    for (std::size_t c = 0; c < cases.size(); ++c) {
        const Case& k = cases[c];
        SCOPED_TRACE(k.name);
        const std::string path = _home.root() + "/take" + std::to_string(c);
        runSteps(k.before);
        ASSERT_EQ(setFile(path, k.type, k.bits), 0) << _host.lastError();
        runSteps(k.after);
        ASSERT_EQ(_host.call(kOV_Engine_Recording_Start), 0) << _host.lastError();
        HeldRender(_host, kSeconds).run();
        expectFile(path, kSeconds, k.rate, k.block);
        // Back to the engine's first settings for the next case.
        runSteps({{kOV_Engine_Offline_Set, 0, 0}, {kOV_Engine_AudioDevice_Settings, 44100, 512}});
    }
}

// While recording, the host's own rate changes are refused with a text and nothing changes; a
// change that keeps the rate (a block size, offline mode at the same rate) goes through.
TEST_F(RecordingRate, ARateChangeWhileRecordingIsRefusedAndTheFileStaysWhole)
{
    runSteps({{kOV_Engine_AudioDevice_Settings, 48000, 512}, {kOV_Engine_Offline_Set, 1, 44100}});
    const std::string path = _home.root() + "/take.wav";
    ASSERT_EQ(setFile(path), 0);
    ASSERT_EQ(_host.call(kOV_Engine_Recording_Start), 0);
    const std::vector<Step> refused = {
        {kOV_Engine_Offline_Set, 1, 48000, 1},
        {kOV_Engine_Offline_Set, 0, 0, 1},  // would return to 48000
        {kOV_Engine_AudioDevice_Settings, 96000, 512, 1},
    };
    for (const Step& s : refused) {
        EXPECT_EQ(_host.call(s.opcode, nullptr, nullptr, s.i1, s.i2), s.result) << s.opcode << " " << s.i1;
        EXPECT_EQ(_host.lastError(), kRateRefused) << s.opcode << " " << s.i1;
    }
    expectSettings(44100, 512);
    EXPECT_TRUE(logHas('E', "kOV_Engine_Offline_Set: the sample rate stays 44100 Hz, not 48000 Hz, while recording"));
    runSteps({
        {kOV_Engine_Offline_Set, 1, 0},
        {kOV_Engine_Offline_Set, 1, 44100},
        {kOV_Engine_AudioDevice_Settings, 50000, 512},  // taken as 44100
        {kOV_Engine_AudioDevice_Settings, 44100, 256},
    });
    constexpr double kSeconds = 0.25;
    HeldRender(_host, kSeconds).run();
    expectFile(path, kSeconds, 44100, 256);
    // Once stopped, the same changes go through.
    runSteps({{kOV_Engine_Offline_Set, 0, 0}});
    expectSettings(48000, 256);
}

// A file that cannot be made anew at the new rate (its folder went away) is no longer set: the
// rate changes, and the start says why there is no file.
TEST_F(RecordingRate, AFileThatCannotBeMadeAnewIsReportedAtTheStart)
{
    const std::string folder = _home.root() + "/gone";
    fs::create_directories(folder);
    const std::string path = folder + "/take.wav";
    ASSERT_EQ(setFile(path), 0);
    fs::remove_all(folder);
    runSteps({{kOV_Engine_Offline_Set, 1, 48000}});
    expectSettings(48000, 512);
    EXPECT_EQ(_host.call(kOV_Engine_Recording_Start), 1);
    const std::string error = _host.lastError();
    EXPECT_NE(error.find("Recording file cannot be created at 48000 Hz"), std::string::npos) << error;
    EXPECT_NE(error.find(path), std::string::npos) << error;
    EXPECT_TRUE(logHas('E', "Recording file cannot be created at 48000 Hz"));
    const std::string next = _home.root() + "/next.wav";
    ASSERT_EQ(setFile(next), 0);
    constexpr double kSeconds = 0.1;
    ASSERT_EQ(_host.call(kOV_Engine_Recording_Start), 0);
    HeldRender(_host, kSeconds).run();
    expectFile(next, kSeconds, 48000, 512);
    runSteps({{kOV_Engine_Offline_Set, 0, 0}});
}


// A device that runs at another rate does not play at the engine's: the host takes the device's
// rate with the sample-rate opcode, and a file set before that records at it.
TEST(RecordingRateOnJack, AFileSetBeforeTakingTheDevicesRateRecordsAtIt)
{
    if (!JackServer::available())
        GTEST_SKIP() << "jackd is not installed";
    ScopedHome home;
    JackServer::Options options;
    options.rate = 48000;
    JackServer server(options);
    ASSERT_TRUE(server.ready()) << server.log();
    TestHost host;
    ASSERT_EQ(host.initialize(), 0);
    ASSERT_EQ(host.installProcessFunction(), 0);
    int count = 0;
    ASSERT_EQ(host.call(kOV_Engine_AudioDevice_List, nullptr, &count), 0);
    std::vector<OVAudioDeviceRecord> records(static_cast<std::size_t>(count));
    ASSERT_EQ(host.call(kOV_Engine_AudioDevice_List, records.data(), &count, count), 0);
    int system = -1;
    for (const OVAudioDeviceRecord& record : records)
        if (std::string(record.name) == "system")
            system = record.deviceId;
    ASSERT_GE(system, 0);

    const std::string path = home.root() + "/take.wav";
    ASSERT_EQ(host.call(kOV_Engine_Recording_File_Set, const_cast<char*>(path.c_str()), nullptr, 0, 16), 0);
    ASSERT_EQ(host.call(kOV_Engine_AudioDevice_Set, nullptr, nullptr, system, -1), 0);
    EXPECT_EQ(host.call(kOV_Engine_Audio_Start), 7) << "the engine's 44100 Hz";
    EXPECT_NE(host.lastError().find("Invalid sample rate"), std::string::npos);
    ASSERT_EQ(host.call(kOV_Engine_AudioDevice_Settings, nullptr, nullptr, 48000, 512), 0);
    ASSERT_EQ(host.call(kOV_Engine_Recording_Start), 0);
    ASSERT_EQ(host.call(kOV_Engine_Audio_Start), 0) << host.lastError();
    EXPECT_TRUE(host.waitForProcessCalls(8));
    EXPECT_EQ(host.call(kOV_Engine_Recording_Stop), 0) << host.lastError();
    EXPECT_EQ(host.call(kOV_Engine_Audio_Stop), 0);
    EXPECT_EQ(host.shutdown(), 0);

    const auto data = orvane::test::readWithSndfile(path);
    ASSERT_TRUE(data.ok);
    EXPECT_EQ(data.sampleRate, 48000);
    EXPECT_GE(data.frames, 7 * 512) << "every block from the first";
    EXPECT_EQ(data.frames % 512, 0) << "whole blocks";
}
