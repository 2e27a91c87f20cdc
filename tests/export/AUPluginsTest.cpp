// Hosted Audio Units through the real export: the project's test components
// scanned, added to slots and strips beside VST plug-ins, played offline with
// MIDI and transport, automated, and read back from the recording.

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "support/ExportPlaying.h"
#include "support/SignalAnalysis.h"
#include "support/TestComponents.h"
#include "support/TestHost.h"
#include "support/TestVSTPlugins.h"
#include "test_au/TestUnit.h"

namespace {

constexpr int kRate = 44100;
constexpr int kBlock = 512;

using Note = orvane::test::RenderNote;

class AUPlugins : public orvane::test::ExportPluginsTest {
protected:
    AUPlugins() : ExportPluginsTest(kOV_Engine_AU_List) {}
    void SetUp() override
    {
        for (const char* name : {"SineSynth", "GainEffect", "ParameterNames"})
            components.install(name);
        orvane::test::installTestVST(plugins.root(), "Voice-sine-id7171.so");
        orvane::test::installTestVST(plugins.root(), "Gain-effect-id7172.so");
        ASSERT_NO_FATAL_FAILURE(loadEngine());
        ASSERT_EQ(host->initialize(), 0);
    }

    // Sets a property of the AU instrument in slot; the whole answer word.
    intptr_t vendorSpecific(int slot, uint32_t property, const void* data, int size)
    {
        intptr_t answer = -1;
        EXPECT_EQ(host->call(kOV_Engine_Instrument_Vendor_Specific, const_cast<void*>(data), &answer, slot,
                             static_cast<int>(property), size),
                  0);
        return answer;
    }

    // Renders seconds offline with notes and a transport; the recorded left channel.
    std::vector<float> render(double seconds, std::vector<Note> notes, double tempo = 120.0, int rate = kRate)
    {
        orvane::test::OfflineRenderSetup setup;
        setup.seconds = seconds;
        setup.notes = std::move(notes);
        setup.tempo = tempo;
        setup.playing = true;
        setup.rate = rate;
        setup.block = kBlock;
        return renderRecorded(setup).left;
    }

    bool logged(const std::string& text) const { return infoLinesHolding(text) > 0; }

    orvane::test::ScopedComponentFolder components;
};

const std::vector<Note> kA4{{kBlock, 0x90, 69, 100, 0}, {kRate / 2 - kBlock, 0x80, 69, 0, 0}};

// The instrument's note gives its pitch; the effect on its insert strip
// scales it as its parameter says, and the value reads back.
TEST_F(AUPlugins, AnInstrumentAndAnEffectPlayThroughTheExport)
{
    ASSERT_EQ(addInstrument(0, "Sine Synth"), 0) << host->lastError();
    const std::vector<float> dry = render(0.5, kA4);
    EXPECT_NEAR(orvane::test::estimatePitch(dry, 4096, 8192, kRate, 300.0, 600.0), 440.0, 1.0);

    ASSERT_EQ(addEffect(0, 0, "Gain Effect"), 0) << host->lastError();
    ASSERT_EQ(host->call(kOV_Engine_Effect_Parameter_Value_Set, nullptr, nullptr, 0, 0, 0, 0.5f), 0)
        << host->lastError();
    float value = -1.0f;
    ASSERT_EQ(host->call(kOV_Engine_Effect_Parameter_Value_Get, &value, nullptr, 0, 0, 0), 0);
    EXPECT_EQ(value, 0.5f);
    const std::vector<float> halved = render(0.5, kA4);
    EXPECT_NEAR(orvane::test::rms(halved, 4096, 8192), 0.5 * orvane::test::rms(dry, 4096, 8192), 1e-3);
}

// Rendering offline at another rate sets the units up again for it: the note
// keeps its pitch and the effect its setting.
TEST_F(AUPlugins, ANewRateKeepsThePitchAndTheSettings)
{
    ASSERT_EQ(addInstrument(0, "Sine Synth"), 0) << host->lastError();
    ASSERT_EQ(addEffect(0, 0, "Gain Effect"), 0) << host->lastError();
    ASSERT_EQ(host->call(kOV_Engine_Effect_Parameter_Value_Set, nullptr, nullptr, 0, 0, 0, 0.5f), 0);
    const double at44 = orvane::test::rms(render(0.5, kA4), 4096, 8192);
    const std::vector<float> at48 = render(0.5, kA4, 120.0, 48000);
    EXPECT_NEAR(orvane::test::estimatePitch(at48, 4096, 8192, 48000.0, 300.0, 600.0), 440.0, 1.0);
    EXPECT_NEAR(orvane::test::rms(at48, 4096, 8192), at44, 1e-3);
}

// The block's transport reaches the component through its host callbacks.
TEST_F(AUPlugins, TheComponentHearsTheHostsTransport)
{
    ASSERT_EQ(addInstrument(0, "Sine Synth"), 0) << host->lastError();
    const uint32_t on = 1;
    EXPECT_EQ(vendorSpecific(0, orvane::testau::kTestProperty_LogTransport, &on, sizeof(on)), 1);
    render(0.1, {}, 90.0);
    EXPECT_TRUE(logged("transport beat 0.000000 tempo 90.000000 playing 1"));
    // The next block, one block on.
    const std::string second = "transport beat " + std::to_string(kBlock / double(kRate) * 1.5) + " tempo 90.000000";
    EXPECT_TRUE(logged(second)) << second;
}

// The vendor-specific call answers a whole word of 1 or 0; a latency the
// component announces through it shifts the other slot by exactly its samples.
TEST_F(AUPlugins, AComponentsLatencyShiftsTheOtherSlotExactly)
{
    ASSERT_EQ(addInstrument(0, "Sine Synth"), 0) << host->lastError();
    ASSERT_EQ(addInstrument(1, "Sine Synth"), 0) << host->lastError();
    EXPECT_EQ(vendorSpecific(1, 0x7FFF0000, nullptr, 0), 0);
    const double seconds = (128 + 0.25) / kRate;
    EXPECT_EQ(vendorSpecific(1, orvane::testau::kTestProperty_SetLatency, &seconds, sizeof(seconds)), 1);
    host->call(kOV_Engine_Idle);  // the announcement reaches the module
    double ms = 0.0;
    ASSERT_EQ(host->call(kOV_Engine_Instrument_Latency_Get, &ms, nullptr, 0), 0);
    EXPECT_NEAR(ms, 128 * 1000.0 / kRate, 1e-9);

    ASSERT_EQ(host->call(kOV_Engine_Delay_Compensation_Set, nullptr, nullptr, 0), 0);
    const size_t plain = orvane::test::firstAbove(render(0.5, kA4), 0.0f);
    ASSERT_EQ(host->call(kOV_Engine_Delay_Compensation_Set, nullptr, nullptr, 1), 0);
    const size_t compensated = orvane::test::firstAbove(render(0.5, kA4), 0.0f);
    ASSERT_LT(plain, static_cast<size_t>(kRate / 2));
    EXPECT_EQ(compensated - plain, 128u);
}

// Parameters as the host lists them; a component's own change reaches the
// host with the module's id at the next idle, a set of the host's does not
// come back; a changed list is rebuilt from id 0 and announced once.
TEST_F(AUPlugins, ParameterListsAndEventsReachTheHost)
{
    ASSERT_EQ(addInstrument(3, "Parameter Names"), 0) << host->lastError();
    auto names = [&] {
        int count = 0;
        EXPECT_EQ(host->call(kOV_Engine_Instrument_Parameter_List, nullptr, &count, 3), 0);
        std::vector<OVParameterRecord> records(static_cast<size_t>(count));
        EXPECT_EQ(host->call(kOV_Engine_Instrument_Parameter_List, records.data(), &count, 3, 0, count), 0);
        std::vector<std::string> listed;
        for (const OVParameterRecord& record : records)
            listed.push_back(std::to_string(record.id) + " " + record.name);
        return listed;
    };
    // A name that is not ASCII stays, turned into ASCII.
    EXPECT_EQ(names(), (std::vector<std::string>{"0 Drive", "1 Unused", "2 Grosse", "3 Part 1 : Cutoff",
                                                 "4 Filter : Cutoff", "5 Part 1 : Grosse", "6 Part 2 : Cutoff",
                                                 "7 Filter : Cutoff", "8 Part 2 : Grosse"}));

    host->clearCallbacks();
    const orvane::testau::TestParameterChange change{0, kAudioUnitScope_Part, 0.75f, 1};
    EXPECT_EQ(vendorSpecific(3, orvane::testau::kTestProperty_ChangeParameter, &change, sizeof(change)), 1);
    ASSERT_EQ(idleUntil(kOV_Host_InstrumentParameterValueChanged, 1), 1u);
    const auto told = host->callbacksWithCode(kOV_Host_InstrumentParameterValueChanged)[0];
    EXPECT_EQ(told.i1, 3);
    EXPECT_EQ(told.i2, 6);
    EXPECT_EQ(told.f, 0.75f);

    const orvane::testau::TestAnnouncement list{kAudioUnitProperty_ParameterList, kAudioUnitScope_Global, 0};
    EXPECT_EQ(vendorSpecific(3, orvane::testau::kTestProperty_Announce, &list, sizeof(list)), 1);
    EXPECT_EQ(idleUntil(kOV_Host_InstrumentParameterListChanged, 1), 1u);
    EXPECT_EQ(names(), std::vector<std::string>{"0 Level"});

    ASSERT_EQ(addInstrument(4, "Sine Synth"), 0) << host->lastError();
    host->clearCallbacks();
    ASSERT_EQ(host->call(kOV_Engine_Instrument_Parameter_Value_Set, nullptr, nullptr, 4, 0, 0, 0.25f), 0);
    for (int i = 0; i < 5; ++i)
        host->call(kOV_Engine_Idle);
    EXPECT_TRUE(host->callbacksWithCode(kOV_Host_InstrumentParameterValueChanged).empty());
}

// A VST instrument into an AU effect and an AU instrument into a VST effect.
TEST_F(AUPlugins, AUAndVSTModulesShareAGraph)
{
    ASSERT_EQ(addInstrument(0, "Voice-sine-id7171", kOV_Engine_VST_List), 0) << host->lastError();
    ASSERT_EQ(addEffect(0, 0, "Gain Effect"), 0) << host->lastError();
    ASSERT_EQ(addInstrument(1, "Sine Synth"), 0) << host->lastError();
    ASSERT_EQ(addEffect(1, 0, "Gain-effect-id7172", kOV_Engine_VST_List), 0) << host->lastError();

    const std::vector<Note> both{{kBlock, 0x90, 69, 100, 0}, {kBlock, 0x90, 69, 100, 1}};
    const double together = orvane::test::rms(render(0.3, both), 4096, 4096);
    EXPECT_GT(together, 0.0);
    // Muting the AU effect leaves only the AU instrument through the VST effect.
    ASSERT_EQ(host->call(kOV_Engine_Effect_Parameter_Value_Set, nullptr, nullptr, 0, 0, 1, 1.0f), 0);
    const std::vector<float> auOnly = render(0.3, both);
    const double alone = orvane::test::rms(auOnly, 4096, 4096);
    EXPECT_GT(alone, 0.0);
    EXPECT_LT(alone, together);
    EXPECT_NEAR(orvane::test::estimatePitch(auOnly, 4096, 4096, kRate, 300.0, 600.0), 440.0, 1.0);
    // With the AU instrument gone, silence.
    ASSERT_EQ(host->call(kOV_Engine_Instrument_Remove, nullptr, nullptr, 1), 0);
    EXPECT_EQ(orvane::test::peak(render(0.3, both), 0, 8192), 0.0f);
}

}  // namespace
