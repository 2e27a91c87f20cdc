/*
 * Plays a known test signal through the engine in offline mode, where playback starts without an
 * audio device, and checks the recorded file, the reported rate and block size, the level meters
 * and the answers to calls made in the wrong state. The tests drive the engine through TestHost
 * opcodes; the engine calls back into a process hook that fills mix buffer A, and the master
 * strip's gains and pan shape what reaches the file. A render enters offline mode, starts
 * recording and then audio, and undoes these in reverse.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "example_host/TestSignal.h"
#include "support/ScopedHome.h"
#include "support/SoundFileCheck.h"
#include "support/TestHost.h"

using orvane::example::TestSignal;
using orvane::test::ScopedHome;
using orvane::test::TestHost;

namespace {

// Used to work out how many callbacks a render waits for. The wait covers the whole phrase as long
// as the engine's blocks are at least this long.
constexpr int kBlock = 512;
// Gain and pan changes ramp over the first few milliseconds; samples from here on are settled.
constexpr int kSettledFrame = 1024;

class OfflineRender : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_EQ(_host.initialize(), 0); }
    void TearDown() override { EXPECT_EQ(_host.shutdown(), 0); }

    // Plays totalFrames of the phrase into host buffer A, offline at rate, into path.
    void render(const std::string& path, int type, int bits, int rate, int totalFrames)
    {
        // Shared with the hook, which is not removed when render returns; the captured pointer
        // keeps the signal alive for later callbacks.
        auto signal = std::make_shared<TestSignal>(rate);
        _host.setProcessHook([signal, totalFrames](OVMIDIEvents* events, OVSyncInfo*, double, int frames, float**,
                                                   float** mixA, float**) {
            events->numEvents = 0;
            // The position counts the frames already produced, so the last block is partial: of
            // 24000 frames in blocks of 512, 46 full blocks leave 448. After that the hook writes
            // nothing.
            const int left = totalFrames - static_cast<int>(signal->position());
            if (left > 0)
                signal->render(mixA[0], mixA[1], std::min(frames, left));
        });
        ASSERT_EQ(_host.installProcessFunction(), 0);
        ASSERT_EQ(_host.call(kOV_Engine_Offline_Set, nullptr, nullptr, 1, rate), 0);
        ASSERT_EQ(_host.call(kOV_Engine_Recording_File_Set, const_cast<char*>(path.c_str()), nullptr, type, bits), 0);
        // Recording is on before audio starts, so frame 0 of the file is frame 0 of the signal;
        // the comparison by frame index depends on it.
        ASSERT_EQ(_host.call(kOV_Engine_Recording_Start), 0);
        // The count runs on across renders by the same host, so the wait is relative to it. For
        // 24000 frames it waits for 24000 / 512 + 2 = 48 calls, or 24576 frames, which takes in
        // the partial last block.
        const std::size_t before = _host.processCallCount();
        ASSERT_EQ(_host.call(kOV_Engine_Audio_Start), 0) << _host.lastError();
        EXPECT_TRUE(_host.waitForProcessCalls(before + static_cast<std::size_t>(totalFrames / kBlock + 2)));
        // Audio stops first, because leaving offline mode is refused while playback is active.
        EXPECT_EQ(_host.call(kOV_Engine_Audio_Stop), 0);
        EXPECT_EQ(_host.call(kOV_Engine_Recording_Stop), 0);
        EXPECT_EQ(_host.call(kOV_Engine_Offline_Set, nullptr, nullptr, 0), 0);
    }

    // Declared before the host, so it is constructed first and destroyed last.
    ScopedHome _home;
    TestHost _host;
};

struct FileCase {
    int type;
    int bits;
    const char* header;
    // Largest accepted error with full scale at 1.0: one and a half steps for the integer formats,
    // a fixed 1e-6 for float.
    double tolerance;
    float preGain, postGain, pan;
};

// Brings a stored sample to a scale where 1.0 is full scale: 16384 in a 16-bit file gives 0.5.
// Depths other than 16 and 32 are taken as 24.
double sampleOf(const orvane::test::SoundFileData& data, std::size_t index, int bits)
{
    if (bits == 32)
        return data.floats[index];
    return static_cast<double>(data.pcm[index]) / (bits == 16 ? 32768.0 : 8388608.0);
}

}  // namespace

TEST_F(OfflineRender, RecordsTheHostSignalThroughTheMasterStripSampleBySample)
{
    // In the second row the gains 0.5 and 1.5 multiply to 0.75, and pan 0.25 gives about 0.924
    // left and 0.383 right. The third row puts the whole signal on the right channel.
    const std::vector<FileCase> cases = {
        {0, 24, "RIFF/WAVE", 1.5 / 8388608.0, 1.0f, 1.0f, 0.5f},
        {1, 16, "FORM/AIFF", 1.5 / 32768.0, 0.5f, 1.5f, 0.25f},
        {1, 32, "FORM/AIFC", 1e-6, 2.0f, 0.75f, 1.0f},
    };
    constexpr int kRate = 48000;
    constexpr int kFrames = kRate / 2;
    const TestSignal reference(kRate);
    for (std::size_t c = 0; c < cases.size(); ++c) {
        const FileCase& fc = cases[c];
        SCOPED_TRACE(fc.header);
        ASSERT_EQ(_host.call(kOV_Engine_Bus_PreGain_Set, nullptr, nullptr, OV_MASTER_BUS, 0, 0, fc.preGain), 0);
        ASSERT_EQ(_host.call(kOV_Engine_Bus_PostGain_Set, nullptr, nullptr, OV_MASTER_BUS, 0, 0, fc.postGain), 0);
        ASSERT_EQ(_host.call(kOV_Engine_Bus_Pan_Set, nullptr, nullptr, OV_MASTER_BUS, 0, 0, fc.pan), 0);
        const std::string path = _home.root() + "/render" + std::to_string(c);
        render(path, fc.type, fc.bits, kRate, kFrames);

        EXPECT_EQ(orvane::test::headerKind(path), fc.header);
        const auto data = orvane::test::readWithSndfile(path);
        ASSERT_TRUE(data.ok);
        EXPECT_EQ(data.channels, 2);
        EXPECT_EQ(data.sampleRate, kRate);
        // The recording runs until it is stopped, so the file may be longer than the phrase but
        // not shorter.
        ASSERT_GE(data.frames, kFrames);
        const double gain = static_cast<double>(fc.preGain) * fc.postGain;
        // An equal-power pan: the squares of the two factors add up to one, and the centre, 0.5,
        // gives about 0.707 on both sides.
        const double panGain[2] = {std::cos(fc.pan * M_PI / 2.0), std::sin(fc.pan * M_PI / 2.0)};
        int mismatches = 0;
        for (int64_t frame = 0; frame < data.frames; ++frame) {
            for (int channel = 0; channel < 2; ++channel) {
                const double got = sampleOf(data, static_cast<std::size_t>(frame * 2 + channel), fc.bits);
                const double want =
                    frame < kFrames ? reference.sampleAt(frame, channel) * gain * panGain[channel] : 0.0;
                if (frame < kSettledFrame && frame < kFrames)
                    continue;  // the gain and pan ramps
                // All mismatches are counted but only the first five are printed, so one wrong
                // gain does not flood the output.
                if (std::abs(got - want) > fc.tolerance && ++mismatches <= 5)
                    ADD_FAILURE() << "frame " << frame << " channel " << channel << ": " << got << " != " << want;
            }
        }
        EXPECT_EQ(mismatches, 0);
    }
}

TEST_F(OfflineRender, OfflineRateIsUsedWhileOfflineAndTheOldRateComesBack)
{
    int rate = 0, size = 0;
    ASSERT_EQ(_host.call(kOV_Engine_AudioDevice_Settings, nullptr, nullptr, 48000, 256), 0);
    ASSERT_EQ(_host.call(kOV_Engine_Offline_Set, nullptr, nullptr, 1, 96000), 0);
    ASSERT_EQ(_host.call(kOV_Engine_AudioDevice_Settings_Get, &rate, &size), 0);
    EXPECT_EQ(rate, 96000);
    // A rate change while already offline must not replace the remembered rate: after 96000 and
    // 88200, leaving brings back 48000.
    ASSERT_EQ(_host.call(kOV_Engine_Offline_Set, nullptr, nullptr, 1, 88200), 0);
    ASSERT_EQ(_host.call(kOV_Engine_Offline_Set, nullptr, nullptr, 2), 0) << "any value but 1 leaves";
    ASSERT_EQ(_host.call(kOV_Engine_AudioDevice_Settings_Get, &rate, &size), 0);
    EXPECT_EQ(rate, 48000);
    EXPECT_EQ(size, 256);
    ASSERT_EQ(_host.call(kOV_Engine_Offline_Set, nullptr, nullptr, 1, 0), 0);
    ASSERT_EQ(_host.call(kOV_Engine_AudioDevice_Settings_Get, &rate, &size), 0);
    EXPECT_EQ(rate, 48000) << "0 keeps the rate";
}

TEST_F(OfflineRender, BlockSizeChangeKeepsOfflineRenderingAndBadSizesAreRefused)
{
    for (int bad : {0, -512, 32769}) {
        EXPECT_EQ(_host.call(kOV_Engine_AudioDevice_Settings, nullptr, nullptr, 44100, bad), 1) << bad;
        EXPECT_EQ(_host.lastError(), "Invalid parameter value");
    }
    ASSERT_EQ(_host.call(kOV_Engine_Offline_Set, nullptr, nullptr, 1, 0), 0);
    // The settings change comes after offline mode is entered, so the start below succeeds only if
    // that mode survived it.
    ASSERT_EQ(_host.call(kOV_Engine_AudioDevice_Settings, nullptr, nullptr, 50000, 128), 0);
    int rate = 0, size = 0;
    ASSERT_EQ(_host.call(kOV_Engine_AudioDevice_Settings_Get, &rate, &size), 0);
    EXPECT_EQ(rate, 44100) << "a rate the engine does not take becomes 44100";
    EXPECT_EQ(size, 128);
    ASSERT_EQ(_host.installProcessFunction(), 0);
    ASSERT_EQ(_host.call(kOV_Engine_Audio_Start), 0) << "still offline: " << _host.lastError();
    ASSERT_TRUE(_host.waitForProcessCalls(10));
    EXPECT_EQ(_host.processCalls().back().frames, 128);
    EXPECT_FALSE(_host.processCalls().back().hasInput);
    EXPECT_EQ(_host.call(kOV_Engine_Audio_Start), 7);
    EXPECT_EQ(_host.lastError(), "Playback is already active");
    EXPECT_EQ(_host.call(kOV_Engine_Offline_Set, nullptr, nullptr, 0), 1);
    EXPECT_EQ(_host.lastError(), "Playback is active and should be inactive");
    EXPECT_EQ(_host.call(kOV_Engine_AudioDevice_Settings, nullptr, nullptr, 44100, 256), 1);
    bool playing = false;
    EXPECT_EQ(_host.call(kOV_Engine_Audio_IsPlaying, &playing), 0);
    EXPECT_TRUE(playing);
    EXPECT_EQ(_host.call(kOV_Engine_Audio_Stop), 0);
    // Offline mode is still on here, as the attempt to leave it was refused, and the extra stop
    // leaves a text. With neither a device nor offline mode the same answer 7 comes without one.
    EXPECT_EQ(_host.call(kOV_Engine_Audio_Stop), 7);
    EXPECT_EQ(_host.lastError(), "Playback is already inactive");
}

TEST_F(OfflineRender, LevelStatisticsFollowTheRenderedBlocks)
{
    ASSERT_EQ(_host.call(kOV_Engine_AudioStat_Enable, nullptr, nullptr, 1), 0);
    const std::string path = _home.root() + "/meters.wav";
    render(path, 0, 16, 44100, 44100 / 4);
    OVAudioStatRecord record{};
    EXPECT_EQ(_host.call(kOV_Engine_Channel_AudioStat_Get, &record, nullptr, 0, 0), 0);
    EXPECT_GT(+record.max, 0.05f);  // + reads the packed field by value
    EXPECT_EQ(+record.clip, 0);
    // Reading uses up the measurement, and with audio stopped no further block replaces it.
    EXPECT_EQ(_host.call(kOV_Engine_Channel_AudioStat_Get, &record, nullptr, 0, 0), 1)
        << "no new block since the last read";
    OVAudioStatRecord bus{};
    EXPECT_EQ(_host.call(kOV_Engine_Bus_AudioStat_Get, &bus, nullptr, OV_MASTER_BUS, 1), 0);
    EXPECT_GT(+bus.max, 0.05f);
}

TEST_F(OfflineRender, StartWithoutDeviceOrOfflineIsRefusedWithoutText)
{
    _host.lastError();  // takes the text an earlier test may have left
    EXPECT_EQ(_host.call(kOV_Engine_Audio_Start), 7);
    EXPECT_EQ(_host.call(kOV_Engine_Audio_Stop), 7);
    EXPECT_EQ(_host.lastError(), "");
    // Starts as true, so the false checked below has to come from the engine.
    bool playing = true;
    EXPECT_EQ(_host.call(kOV_Engine_Audio_IsPlaying, &playing), 0);
    EXPECT_FALSE(playing);
}
