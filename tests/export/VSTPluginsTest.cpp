// Hosted VST plug-ins through the real export: Debian's plug-ins and the
// project's test plug-in scanned, added to slots and strips, played offline
// with MIDI, automated and recorded, read back with libsndfile.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "support/ExportPlaying.h"
#include "support/SignalAnalysis.h"
#include "support/TestHost.h"
#include "support/TestVSTPlugins.h"
#include "test_vst/TestVSTPlaying.h"

namespace {

// Runs plug-ins through the engine and judges them by the samples that come back. The fixture
// installs plug-ins and loads the engine but leaves it uninitialised, so that a test can install
// its own files or set switches first; start() then initialises it. Tests add plug-ins to slots or
// strips, and render() plays notes and a signal offline and returns the recorded channels. Many
// tests render the same input twice with one setting changed and compare peaks, levels or frame
// positions. Others count log lines or the callbacks the host received.
constexpr int kRate = 44100;
constexpr int kBlock = 512;

using Note = orvane::test::RenderNote;

class VSTPlugins : public orvane::test::ExportPluginsTest {
protected:
    VSTPlugins() : ExportPluginsTest(kOV_Engine_VST_List) {}
    void SetUp() override
    {
        plugins.installDebian("Kars-vst.so");
        plugins.installDebian("MVerb-vst.so");
        plugins.installDebian("3BandEQ-vst.so");
        // Loads without initialising. Files a test needs in the first scan must be installed
        // between this and start().
        loadEngine();
    }
    void start() { ASSERT_EQ(host->initialize(), 0); }

    // Renders seconds offline, notes to the instruments and signal (when
    // given, else silence) into host buffer A; the master's left channel as recorded.
    std::vector<float> render(double seconds, std::vector<Note> notes,
                              std::function<float(int64_t)> signal = nullptr, std::vector<float>* right = nullptr)
    {
        orvane::test::OfflineRenderSetup setup;
        setup.seconds = seconds;
        setup.notes = std::move(notes);
        // Calling an empty std::function throws, so a missing signal is replaced by one that
        // returns zeros.
        setup.signal = signal ? std::move(signal) : [](int64_t) { return 0.0f; };
        setup.rate = kRate;
        setup.block = kBlock;
        orvane::test::RecordedChannels recorded = renderRecorded(setup);
        if (right)
            *right = std::move(recorded.right);
        // Returning a member of a local would copy the samples without the move.
        return std::move(recorded.left);
    }
};

// A 1 kHz sine at a quarter of full scale, with an RMS of about 0.177. It depends on the frame
// number alone, so two renders get the same input.
float tone(int64_t frame)
{
    return 0.25f * static_cast<float>(std::sin(2.0 * M_PI * 1000.0 * static_cast<double>(frame) / kRate));
}

TEST_F(VSTPlugins, KarsSoundsItsKeyAndFallsSilentAfterTheRelease)
{
    start();
    ASSERT_EQ(addInstrument(0, "Kars"), 0) << host->lastError();
    // The key goes down on frame 0 and up after one second, which leaves three seconds for the
    // sound to die away.
    const std::vector<float> out = render(4.0, {{0, 0x90, 60, 100, 0}, {kRate, 0x80, 60, 0, 0}});
    // Must hold before the last second is measured below: the unsigned out.size() - kRate would
    // wrap on a shorter recording.
    ASSERT_GE(out.size(), static_cast<size_t>(4 * kRate));
    // Kars tunes to a whole number of samples: 170 at 44.1 kHz for 261.63 Hz.
    EXPECT_NEAR(orvane::test::estimatePitch(out, 4410, 8192, kRate, 150.0, 400.0), kRate / 170.0, 1.0);
    EXPECT_LT(orvane::test::peak(out, out.size() - kRate, kRate), 1e-4f);
}

TEST_F(VSTPlugins, AnInstrumentsVolumeParameterSilencesIt)
{
    start();
    ASSERT_EQ(addInstrument(0, "Kars"), 0) << host->lastError();
    int count = 0;
    ASSERT_EQ(host->call(kOV_Engine_Instrument_Parameter_List, nullptr, &count, 0), 0);
    // The exact count is what makes index 2 and the capacity of 3 below valid.
    ASSERT_EQ(count, 3);  // Sustain, Release, Volume
    std::vector<OVParameterRecord> parameters(3);
    ASSERT_EQ(host->call(kOV_Engine_Instrument_Parameter_List, parameters.data(), &count, 0, 0, 3), 0);
    EXPECT_STREQ(parameters[2].name, "Volume");
    const std::vector<Note> note{{0, 0x90, 60, 100, 0}, {kRate / 4, 0x80, 60, 0, 0}};
    const float loud = orvane::test::peak(render(0.5, note), 0, kRate / 2);
    ASSERT_EQ(host->call(kOV_Engine_Instrument_Parameter_Value_Set, nullptr, nullptr, 0, 2, 0, 0.0f), 0);
    // Starts at a value other than the expected 0, so a getter that writes nothing is noticed.
    float value = -1.0f;
    ASSERT_EQ(host->call(kOV_Engine_Instrument_Parameter_Value_Get, &value, nullptr, 0, 2), 0);
    EXPECT_EQ(value, 0.0f);
    const float quiet = orvane::test::peak(render(0.5, note), 0, kRate / 2);
    // The first render has to be clearly audible for the one-percent comparison below to mean
    // anything.
    EXPECT_GT(loud, 0.05f);
    EXPECT_LT(quiet, loud * 0.01f);
}

TEST_F(VSTPlugins, MVerbOnTheInsertStripLengthensTheTail)
{
    start();
    ASSERT_EQ(addInstrument(0, "Kars"), 0) << host->lastError();
    const std::vector<Note> notes{{0, 0x90, 64, 100, 0}, {kRate / 4, 0x80, 64, 0, 0}};
    // The frame where the plain instrument last exceeds the threshold; the note ends at 0.25 s, so
    // a three-second render leaves room for a longer tail.
    const size_t dry = orvane::test::lastAbove(render(3.0, notes), 1e-3f);
    ASSERT_EQ(addEffect(0, 0, "MVerb"), 0) << host->lastError();
    const size_t wet = orvane::test::lastAbove(render(3.0, notes), 1e-3f);
    // The tail must last over 11025 frames, a quarter of a second, beyond the dry one.
    EXPECT_GT(wet, dry + kRate / 4) << "dry ends at " << dry << ", wet at " << wet;
}

TEST_F(VSTPlugins, AParameterSetReadsBackAndChangesTheSound)
{
    start();
    ASSERT_EQ(addEffect(-1, 0, "3 Band EQ"), 0) << host->lastError();
    int count = 0;
    ASSERT_EQ(host->call(kOV_Engine_Effect_Parameter_List, nullptr, &count, -1, 0), 0);
    ASSERT_GT(count, 0);
    std::vector<OVParameterRecord> parameters(static_cast<size_t>(count));
    ASSERT_EQ(host->call(kOV_Engine_Effect_Parameter_List, parameters.data(), &count, -1, 0, count), 0);
    // Finds the parameter by a part of its name and takes the id from its record, so the test does
    // not depend on its place in the list.
    const auto mid = std::find_if(parameters.begin(), parameters.end(),
                                  [](const OVParameterRecord& p) { return std::strstr(p.name, "Mid") != nullptr; });
    ASSERT_NE(mid, parameters.end());
    const int id = static_cast<int>(mid->id);

    // Measures frames 8192 to 16383 of about 22050, leaving out the start of the render.
    const double before = orvane::test::rms(render(0.5, {}, tone), 8192, 8192);
    ASSERT_EQ(host->call(kOV_Engine_Effect_Parameter_Value_Set, nullptr, nullptr, -1, 0, id, 0.0f), 0);
    float value = -1.0f;
    ASSERT_EQ(host->call(kOV_Engine_Effect_Parameter_Value_Get, &value, nullptr, -1, 0, id), 0);
    EXPECT_EQ(value, 0.0f);
    const double after = orvane::test::rms(render(0.5, {}, tone), 8192, 8192);
    // Less than half the RMS is a drop of more than 6 dB.
    EXPECT_LT(after, before * 0.5) << "before " << before << ", after " << after;
}

TEST_F(VSTPlugins, AOneOutputEffectIsHeardOnTheLeftOnly)
{
    plugins.installDebian("ZamComp-vst.so");
    start();
    ASSERT_EQ(addEffect(-1, 0, "ZamComp"), 0) << host->lastError();
    std::vector<float> right;
    const std::vector<float> left = render(0.5, {}, tone, &right);
    ASSERT_EQ(left.size(), right.size());
    // A low bound against the tone's 0.177, since the effect may change the level; it only shows
    // that the left channel is not silent.
    EXPECT_GT(orvane::test::rms(left, 8192, 8192), 0.01);
    // Exactly zero over the whole channel: even a faint copy of the left would fail.
    EXPECT_EQ(orvane::test::peak(right, 0, right.size()), 0.0f);
}

TEST_F(VSTPlugins, APluginsLatencyShiftsTheOtherSlotByExactlyItsSamples)
{
    orvane::test::installTestVST(plugins.root(), "Voice-sine-id6161.so");
    orvane::test::installTestVST(plugins.root(), "Late-synth-latency128-id6162.so");
    start();
    ASSERT_EQ(addInstrument(0, "Voice-sine-id6161"), 0) << host->lastError();
    ASSERT_EQ(addInstrument(1, "Late-synth-latency128-id6162"), 0) << host->lastError();
    // Only slot 0 gets a note. Slot 1 stays unplayed and matters just for the latency it reports.
    const std::vector<Note> note{{kBlock, 0x90, 69, 100, 0}, {kBlock * 8, 0x80, 69, 0, 0}};
    ASSERT_EQ(host->call(kOV_Engine_Delay_Compensation_Set, nullptr, nullptr, 0), 0);
    // With a threshold of 0 this finds the first sample above silence, which makes the comparison
    // exact to the frame.
    const size_t plain = orvane::test::firstAbove(render(0.5, note), 0.0f);
    ASSERT_EQ(host->call(kOV_Engine_Delay_Compensation_Set, nullptr, nullptr, 1), 0);
    const size_t compensated = orvane::test::firstAbove(render(0.5, note), 0.0f);
    // Makes sure the note was found within the half second before the two positions are
    // subtracted.
    ASSERT_LT(plain, static_cast<size_t>(kRate / 2));
    // The sine is silent on its note-on frame 512, so it is first heard at 513 without
    // compensation and at 641 with it.
    EXPECT_EQ(compensated - plain, 128u);
}

// Notes play on the frames the host gave them: inside a block, on a block's
// last frame and on its first. The test sine starts at phase 0, silent on its
// note-on frame and sounding from the next, and is silent from its note-off on.
TEST_F(VSTPlugins, NotesPlayOnTheFramesTheHostGave)
{
    orvane::test::installTestVST(plugins.root(), "Voice-sine-id6161.so");
    start();
    ASSERT_EQ(addInstrument(0, "Voice-sine-id6161"), 0) << host->lastError();
    struct Case {
        int64_t on, off;
    };
    // The cases run from frame 612 to 1543 (inside blocks 1 and 3), from 511 to 1535 (last frames
    // of blocks 0 and 2) and from 0 to 512 (first frames of blocks 0 and 1).
    for (const Case c : {Case{kBlock + 100, 3 * kBlock + 7}, Case{kBlock - 1, 3 * kBlock - 1}, Case{0, kBlock}}) {
        const std::vector<float> out = render(0.1, {{c.on, 0x90, 69, 100, 0}, {c.off, 0x80, 69, 0, 0}});
        EXPECT_EQ(orvane::test::firstAbove(out, 0.0f), static_cast<size_t>(c.on + 1)) << "note on at " << c.on;
        // lastAbove gives the frame after the last sounding one: with a note-off at 1543 the sine
        // still sounds on 1542, and 1543 is expected.
        EXPECT_EQ(orvane::test::lastAbove(out, 0.0f), static_cast<size_t>(c.off)) << "note off at " << c.off;
    }
}

// A plug-in reporting absurd counts is refused at once with the reason, and
// the slot takes another plug-in afterwards.
TEST_F(VSTPlugins, InstrumentAddRefusesAbsurdCountsAtOnce)
{
    const std::pair<const char*, const char*> cases[] = {
        {"Params-synth-params2000000000", "Plug-in reports an unusable number of parameters"},
        {"Progs-synth-programs2000000000", "Plug-in reports an unusable number of programs"},
        {"Outs-synth-outputs2000000000", "Plug-in reports an unusable number of channels"},
    };
    for (const auto& [name, text] : cases)
        orvane::test::installTestVST(plugins.root(), std::string(name) + ".so");
    orvane::test::installTestVST(plugins.root(), "Voice-sine-id7174.so");
    start();
    // The refused plug-ins all go to slot 0, the slot that the good one takes afterwards, so a
    // refusal that left the slot occupied would show.
    for (const auto& [name, text] : cases) {
        EXPECT_EQ(addInstrument(0, name), 1) << name;
        EXPECT_EQ(host->lastError(), text) << name;
    }
    EXPECT_EQ(addInstrument(0, "Voice-sine-id7174"), 0) << host->lastError();
}

TEST_F(VSTPlugins, DebugSwitchLogsEveryRequestOfAPlugin)
{
    orvane::test::installTestVST(plugins.root(), "Talker-sine-callbacks-id4242.so");
    start();
    // Counts afresh on each call, so the totals before and after a step can be compared.
    auto debugLines = [&] { return infoLinesHolding(" opcode:"); };
    // Switched on after start(), so the requests of the initial scan are not in the count.
    ASSERT_EQ(host->call(kOV_Engine_VST_Debug_Set, nullptr, nullptr, 1), 0);
    ASSERT_EQ(addInstrument(0, "Talker-sine-callbacks-id4242"), 0) << host->lastError();
    const size_t on = debugLines();
    EXPECT_GT(on, 40u);  // the plug-in's sweeps ask every opcode
    ASSERT_EQ(host->call(kOV_Engine_VST_Debug_Set, nullptr, nullptr, 0), 0);
    // The same plug-in again in another slot with the switch off: it makes its requests once more,
    // but the count must stand still.
    ASSERT_EQ(addInstrument(1, "Talker-sine-callbacks-id4242"), 0) << host->lastError();
    EXPECT_EQ(debugLines(), on);
}

// Before Initialize the switch is taken (and 1410 declined), so the scan inside Initialize is logged.
TEST_F(VSTPlugins, DebugSwitchSetBeforeInitializeLogsTheInitialScan)
{
    orvane::test::installTestVST(plugins.root(), "Talker-sine-callbacks-id4243.so");
    EXPECT_EQ(host->call(kOV_Engine_VST_SetFolder, const_cast<char*>("/tmp")), 3);
    ASSERT_EQ(host->call(kOV_Engine_VST_Debug_Set, nullptr, nullptr, 1), 0);
    EXPECT_EQ(host->lastError(), "");
    start();
    size_t lines = 0;
    for (const std::string& line : orvane::test::engineLogInfoLines(home))
        lines += line.find(" opcode:") != std::string::npos ? 1 : 0;
    // No plug-in has been added to a slot or strip here, so the lines come from the scan.
    EXPECT_GT(lines, 40u);
    ASSERT_EQ(host->call(kOV_Engine_VST_Debug_Set, nullptr, nullptr, 0), 0);
}

TEST_F(VSTPlugins, AutomationRenamesAndFaultsReachTheHost)
{
    orvane::test::installTestVST(plugins.root(), "Voice-sine-id5151.so");
    orvane::test::installTestVST(plugins.root(), "Faulty-sine-throwprocess-id5152.so");
    start();
    ASSERT_EQ(addInstrument(2, "Voice-sine-id5151"), 0) << host->lastError();
    host->clearCallbacks();

    // Automation of the plug-in's parameter 1 ("Mix", id 1) arrives at once.
    long long answer = 0;
    // The plug-in is asked through the vendor opcode to automate its own parameter, and its return
    // value lands in answer.
    ASSERT_EQ(host->call(kOV_Engine_Instrument_Vendor_Specific, nullptr, &answer, 2, 1,
                         orvane::testvst::kAutomateVendorIndex, 0.75f),
              0);
    EXPECT_EQ(answer, 1);
    // Read without an idle in between, which is what shows that the callback came during the call.
    const auto automated = host->callbacksWithCode(kOV_Host_InstrumentParameterValueChanged);
    ASSERT_EQ(automated.size(), 1u);
    EXPECT_EQ(automated[0].i1, 2);
    EXPECT_EQ(automated[0].i2, 1);
    EXPECT_FLOAT_EQ(automated[0].f, 0.75f);

    // A renamed parameter is told once, at the next idle.
    ASSERT_EQ(host->call(kOV_Engine_Instrument_Vendor_Specific, nullptr, &answer, 2, 0,
                         orvane::testvst::kRenameVendorIndex, 0.0f),
              0);
    EXPECT_TRUE(host->callbacksWithCode(kOV_Host_InstrumentParameterListChanged).empty());
    EXPECT_EQ(idleUntil(kOV_Host_InstrumentParameterListChanged, 1), 1u);
    // Later GUI idles find the name unchanged.
    EXPECT_EQ(idleUntil(kOV_Host_InstrumentParameterListChanged, 2, 10), 1u);

    // A plug-in that throws while processing is bypassed and the host told.
    ASSERT_EQ(addInstrument(3, "Faulty-sine-throwprocess-id5152"), 0) << host->lastError();
    // The rename above used the same callback code, so its record has to go before the fault is
    // counted.
    host->clearCallbacks();
    // The samples are not needed; the render is there to make the plug-in in slot 3 process and
    // throw.
    render(0.1, {{0, 0x90, 69, 100, 3}});
    ASSERT_EQ(idleUntil(kOV_Host_InstrumentParameterListChanged, 1), 1u);
    const auto changed = host->callbacksWithCode(kOV_Host_InstrumentParameterListChanged);
    ASSERT_EQ(changed.size(), 1u);
    EXPECT_EQ(changed[0].i1, 3);
}

// An effect that faults is told as an effect (code 17) on the master strip too, whose bus id -1
// is also what an instrument reports.
TEST_F(VSTPlugins, AMasterStripEffectThatFaultsIsToldAsAnEffect)
{
    orvane::test::installTestVST(plugins.root(), "FaultyFx-throwprocess-id5153.so");
    start();
    // The same plug-in sits on two strips at different positions, so each callback can be matched
    // to its own strip and position.
    ASSERT_EQ(addEffect(-1, 2, "FaultyFx-throwprocess-id5153"), 0) << host->lastError();
    ASSERT_EQ(addEffect(10001, 1, "FaultyFx-throwprocess-id5153"), 0) << host->lastError();
    host->clearCallbacks();
    render(0.1, {}, tone);
    ASSERT_EQ(idleUntil(kOV_Host_EffectParameterListChanged, 2), 2u);
    std::vector<std::pair<int, int>> told;
    for (const orvane::test::CallbackCall& call : host->callbacksWithCode(kOV_Host_EffectParameterListChanged))
        told.emplace_back(call.i1, call.i2);
    // The order in which the two faults are told is not part of the test, so the pairs are sorted
    // before comparing.
    std::sort(told.begin(), told.end());
    EXPECT_EQ(told, (std::vector<std::pair<int, int>>{{-1, 2}, {10001, 1}}));
    EXPECT_TRUE(host->callbacksWithCode(kOV_Host_InstrumentParameterListChanged).empty());
}

}  // namespace
