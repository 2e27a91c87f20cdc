// The hosted AU module over the project's test components: bus set-up, the
// input it feeds, rendering per bus, MIDI, transport, latency and failures.

#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <chrono>
#include <cmath>
#include <functional>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "OrvaneEngineManager.h"
#include "modules/AUModule.h"
#include "platform/audiounit/AUEventListener.h"
#include "support/LastError.h"
#include "support/ScopedLog.h"
#include "support/SignalAnalysis.h"
#include "support/TestComponents.h"
#include "support/TestContext.h"
#include "test_au/TestUnit.h"

namespace orvane {

void PrintTo(const AUModule::BusChan& chan, std::ostream* os)
{
    *os << "{" << chan.firstChannel << "," << chan.numChannels << "}";
}

namespace {

using test::TestContext;
using Chans = std::vector<std::pair<uint32_t, AUModule::BusChan>>;

constexpr unsigned kBlock = 512;
constexpr double kRate = 44100.0;

constexpr uint32_t fourCC(const char (&text)[5]) { return OV_FOUR_CC(text[0], text[1], text[2], text[3]); }

Chans chansOf(const std::map<uint32_t, AUModule::BusChan>& map)
{
    return Chans(map.begin(), map.end());
}


class AUModuleTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        for (const char* name :
             {"SineSynth", "GainEffect", "MidiGate", "WildcardChannels", "BusLayouts", "Throwing", "NoMakerName",
              "NullFactory"})
            components.install(name);
    }

    std::unique_ptr<AUModule> open(const char (&type)[5], const char (&subtype)[5], const char (&maker)[5],
                                   int inputs, int outputs, const std::string& name = "unit")
    {
        auto module = std::make_unique<AUModule>("id", fourCC(type), fourCC(subtype), fourCC(maker), name, inputs,
                                                 outputs);
        module->setContext(&context);
        opened = module->init(&context, context.getDSPInfo());
        return module;
    }

    // One block of the module into a cleared stereo pair.
    void render(AUModule& module, float** in, std::vector<MIDIEvent> events = {}, unsigned frames = kBlock)
    {
        left.assign(frames, 0.0f);
        right.assign(frames, 0.0f);
        float* out[2] = {left.data(), right.data()};
        module.processMIDIStereo(events, in, out, frames, false);
    }

    template <class T>
    T report(AUModule& module, AudioUnitPropertyID property)
    {
        T value{};
        uint32_t size = sizeof(value);
        EXPECT_EQ(platform::AudioUnitGetProperty(module.audioUnit(), property, kAudioUnitScope_Global, 0, &value,
                                                 &size),
                  noErr);
        return value;
    }

    test::ScopedLog log;
    test::ScopedComponentFolder components;
    TestContext context{static_cast<int>(kRate), static_cast<int>(kBlock)};
    bool opened = false;
    std::vector<float> left, right;
};

// The bus layout and flat channel counts the module makes from the scanned
// configuration and what the component's scopes report.
TEST_F(AUModuleTest, BusSetUpFollowsTheScanAndTheComponent)
{
    struct Case {
        const char* label;
        const char type[5];
        const char subtype[5];
        const char maker[5];
        int scannedIn, scannedOut;
        Chans inputs, outputs;
        int inputChannels, outputChannels;
        bool secondCase;
    };
    const std::vector<Case> cases = {
        {"wildcards become stereo", "aufx", "w-11", "OrvW", -1, -2, {{0, {0, 2}}}, {{0, {0, 2}}}, 2, 2, false},
        {"mono in, stereo out", "aufx", "w-11", "OrvW", 1, 2, {{0, {0, 1}}}, {{0, {0, 2}}}, 1, 2, false},
        {"refused single bus keeps its plan", "aufx", "w-1f", "OrvW", 2, 2, {{0, {0, 2}}}, {{0, {0, 2}}}, 2, 2,
         false},
        {"huge scanned counts are cut", "aufx", "w-1f", "OrvW", 5000, 5000, {{0, {0, 64}}}, {{0, {0, 64}}}, 64, 64,
         false},
        {"instrument without input buses", "aumu", "w0-2", "OrvW", 0, -2, {}, {{0, {0, 2}}}, 0, 2, false},
        {"three stereo output buses", "aumu", "b3x2", "OrvB", 0, 2, {}, {{0, {0, 2}}, {1, {2, 2}}, {2, {4, 2}}},
         0, 6, false},
        {"a refused bus takes the unit's own formats", "aumu", "b3r1", "OrvB", 0, 2, {},
         {{0, {0, 2}}, {1, {2, 6}}, {2, {8, 2}}}, 0, 10, true},
        {"side-chain input bus", "aufx", "b2in", "OrvB", 2, 2, {{0, {0, 2}}, {1, {2, 2}}}, {{0, {0, 2}}}, 4, 2,
         false},
    };
    auto secondCases = [&] {
        size_t n = 0;
        for (const std::string& line : log.messages('I'))
            n += line == "multi out bus - second case" ? 1 : 0;
        return n;
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        const size_t before = secondCases();
        auto module = open(c.type, c.subtype, c.maker, c.scannedIn, c.scannedOut);
        ASSERT_TRUE(opened) << test::takeLastError();
        EXPECT_EQ(chansOf(module->inputBusChans()), c.inputs);
        EXPECT_EQ(chansOf(module->outputBusChans()), c.outputs);
        EXPECT_EQ(module->numInputChannels(), c.inputChannels);
        EXPECT_EQ(module->numOutputChannels(), c.outputChannels);
        EXPECT_EQ(secondCases() - before, c.secondCase ? 1u : 0u);
    }
}

// A component with more buses than a module takes, and a bus with more
// channels than a bus may have, is cut before anything is sized.
TEST_F(AUModuleTest, BusAndChannelCountsFromAComponentAreCapped)
{
    auto module = open("aumu", "bbig", "OrvB", 0, 2);
    ASSERT_TRUE(opened);
    EXPECT_EQ(module->numOutputBusses(), AUModule::kMaxBusses);
    EXPECT_TRUE(module->outputBusChans().at(1) == (AUModule::BusChan{2, AUModule::kMaxChannelsPerBus}));
    EXPECT_EQ(module->numOutputChannels(), static_cast<int>(2 * (AUModule::kMaxBusses - 1) + 64));
    EXPECT_TRUE(log.contains('E', "reports 100 output busses"));
    render(*module, nullptr);  // every bus renders into its lists
}

// The instrument's note sounds at its pitch on both sides (channel 0 left,
// channel 1 right), at the event's sample offset.
TEST_F(AUModuleTest, AnInstrumentPlaysItsNotesPitch)
{
    auto module = open("aumu", "Sine", "Orvn", 0, 2);
    ASSERT_TRUE(opened) << test::takeLastError();
    render(*module, nullptr, {{0x90, 69, 100, 0, 100}});
    EXPECT_GT(test::peak(left, 0, kBlock), 0.0f);
    std::vector<float> tone;
    for (int block = 0; block < 8; ++block) {
        render(*module, nullptr);
        tone.insert(tone.end(), left.begin(), left.end());
        EXPECT_NEAR(test::rms(left, 0, kBlock), test::rms(right, 0, kBlock), 1e-6);
    }
    EXPECT_NEAR(test::estimatePitch(tone, 0, tone.size() - 1024, kRate, 300.0, 600.0), 440.0, 1.0);
}

// After stop the next block first sends all notes off and all sound off on
// every channel, before its own events, so held notes end on any channel; the
// block after sends none. The render's sample time keeps growing.
TEST_F(AUModuleTest, StopSilencesHeldNotesAtTheNextBlock)
{
    auto module = open("aumu", "Sine", "Orvn", 0, 2);
    ASSERT_TRUE(opened);
    module->start();
    render(*module, nullptr, {{0x90, 60, 100, 0, 0}, {0x93, 64, 100, 0, 0}, {0x9F, 67, 100, 0, 0}});
    render(*module, nullptr);
    EXPECT_GT(test::peak(left, 0, kBlock), 0.0f);
    module->stop();
    module->start();
    render(*module, nullptr);
    EXPECT_EQ(test::peak(left, 0, kBlock), 0.0f);
    EXPECT_EQ(module->renderSampleTime(), 3.0 * kBlock);

    module->stop();
    render(*module, nullptr, {{0x95, 72, 100, 0, 7}});
    const auto midi = report<testau::TestMIDIReport>(*module, testau::kTestProperty_LastMIDI);
    ASSERT_EQ(midi.count, 33u);
    for (uint32_t channel = 0; channel < 16; ++channel) {
        SCOPED_TRACE(channel);
        const testau::TestMIDIEvent& notesOff = midi.events[2 * channel];
        const testau::TestMIDIEvent& soundOff = midi.events[2 * channel + 1];
        EXPECT_EQ(notesOff.status, 0xB0 + channel);
        EXPECT_EQ(notesOff.data1, 123u);
        EXPECT_EQ(soundOff.status, 0xB0 + channel);
        EXPECT_EQ(soundOff.data1, 120u);
        EXPECT_EQ(notesOff.data2 + notesOff.offset + soundOff.data2 + soundOff.offset, 0u);
    }
    EXPECT_EQ(midi.events[32].status, 0x95u);
    EXPECT_EQ(midi.events[32].offset, 7u);
    EXPECT_GT(test::peak(left, 0, kBlock), 0.0f);  // the block's own note sounds
    render(*module, nullptr);
    EXPECT_EQ(report<testau::TestMIDIReport>(*module, testau::kTestProperty_LastMIDI).count, 0u);
}

// Sample offsets outside the block reach the unit inside it: before the first
// frame become 0, past the last become the last.
TEST_F(AUModuleTest, MIDIOffsetsOutsideTheBlockAreClampedIntoIt)
{
    auto module = open("aumu", "Sine", "Orvn", 0, 2);
    ASSERT_TRUE(opened);
    struct Case {
        unsigned frames;
        std::vector<std::pair<int32_t, uint32_t>> offsets;  // given, delivered
    };
    const int32_t last = kBlock - 1;
    const Case cases[] = {
        {kBlock,
         {{0, 0}, {-1, 0}, {std::numeric_limits<int32_t>::min(), 0}, {last, last}, {last + 1, last},
          {std::numeric_limits<int32_t>::max(), last}}},
        {37, {{36, 36}, {37, 36}, {100, 36}, {-5, 0}}},
        {1, {{1, 0}, {-1, 0}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.frames);
        std::vector<MIDIEvent> events;
        for (const auto& [given, delivered] : c.offsets)
            events.push_back({0x80, 60, 0, 0, given});
        render(*module, nullptr, events, c.frames);
        const auto midi = report<testau::TestMIDIReport>(*module, testau::kTestProperty_LastMIDI);
        EXPECT_EQ(midi.frames, c.frames);
        ASSERT_EQ(midi.count, c.offsets.size());
        for (size_t i = 0; i < c.offsets.size(); ++i)
            EXPECT_EQ(midi.events[i].offset, c.offsets[i].second) << "given " << c.offsets[i].first;
    }
}

// The effect scales its input as its gain parameter says; the value reads back.
TEST_F(AUModuleTest, AnEffectChangesTheSoundAsItsParameterSays)
{
    auto module = open("aufx", "Gain", "Orvn", 2, 2);
    ASSERT_TRUE(opened);
    std::vector<ModuleParameter> parameters;
    module->listParameters(parameters);
    ASSERT_EQ(parameters.size(), 2u);
    EXPECT_EQ(parameters[0].name, "Gain");
    EXPECT_EQ(parameters[0].max, 2.0f);
    std::vector<float> inL(kBlock, 0.5f), inR(kBlock, -0.25f);
    float* in[2] = {inL.data(), inR.data()};
    render(*module, in);
    EXPECT_FLOAT_EQ(left[10], 0.5f);
    EXPECT_FLOAT_EQ(right[10], -0.25f);
    ASSERT_TRUE(module->setParameterValue(0, 1.5f));
    float value = 0.0f;
    ASSERT_TRUE(module->getParameterValue(0, value));
    EXPECT_EQ(value, 1.5f);
    render(*module, in);
    EXPECT_FLOAT_EQ(left[10], 0.75f);
    EXPECT_FLOAT_EQ(right[10], -0.375f);

    EXPECT_FALSE(module->setParameterValue(7, 1.0f));
    EXPECT_EQ(test::takeLastError(), "Invalid parameter ID");
    EXPECT_FALSE(module->getParameterValue(7, value));
    EXPECT_EQ(test::takeLastError(), "Invalid parameter ID");

    // Deleting a scope's parameters leaves other scopes and forgets these.
    module->deleteParameters(kAudioUnitScope_Output, 0);
    parameters.clear();
    module->listParameters(parameters);
    EXPECT_EQ(parameters.size(), 2u);
    module->deleteParameters(kAudioUnitScope_Global, 0);
    parameters.clear();
    module->listParameters(parameters);
    EXPECT_TRUE(parameters.empty());
    EXPECT_FALSE(module->setParameterValue(0, 1.0f));
}

// Input bus 0 gets the host's left (and right) input, further channels and
// buses get zeros; silence is flagged where the host has nothing to give.
TEST_F(AUModuleTest, InputBussesAreFedFromTheHostsPair)
{
    struct Case {
        const char* label;
        const char subtype[5];
        const char maker[5];
        int inputs;
        bool withInput;
        uint32_t elements;
        std::vector<float> bus0, bus1;
        AudioUnitRenderActionFlags flags0, flags1;
    };
    const std::vector<Case> cases = {
        {"mono bus takes the left input", "w-11", "OrvW", 1, true, 1, {0.5f}, {}, 0, 0},
        {"stereo bus", "w-11", "OrvW", 2, true, 1, {0.5f, -0.25f}, {}, 0, 0},
        {"four channels: the pair, then zeros", "b4in", "OrvB", 4, true, 1, {0.5f, -0.25f, 0.0f, 0.0f}, {}, 0, 0},
        {"a side chain is silent", "b2in", "OrvB", 2, true, 2, {0.5f, -0.25f}, {0.0f, 0.0f}, 0,
         kAudioUnitRenderAction_OutputIsSilence},
        {"no host input is silence", "w-11", "OrvW", 2, false, 1, {0.0f, 0.0f}, {},
         kAudioUnitRenderAction_OutputIsSilence, 0},
    };
    std::vector<float> inL(kBlock, 0.5f), inR(kBlock, -0.25f);
    float* in[2] = {inL.data(), inR.data()};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        auto module = open("aufx", c.subtype, c.maker, c.inputs, 2);
        ASSERT_TRUE(opened);
        render(*module, c.withInput ? in : nullptr);
        const auto pulled = report<testau::TestPullReport>(*module, testau::kTestProperty_LastPull);
        ASSERT_EQ(pulled.elements, c.elements);
        ASSERT_EQ(pulled.channels[0], c.bus0.size());
        for (size_t i = 0; i < c.bus0.size(); ++i)
            EXPECT_EQ(pulled.firstSample[0][i], c.bus0[i]) << "channel " << i;
        EXPECT_EQ(pulled.flags[0], c.flags0);
        if (c.elements > 1) {
            ASSERT_EQ(pulled.channels[1], c.bus1.size());
            for (size_t i = 0; i < c.bus1.size(); ++i)
                EXPECT_EQ(pulled.firstSample[1][i], c.bus1[i]);
            EXPECT_EQ(pulled.flags[1], c.flags1);
        }
    }
}

// A bus whose buffers the component leaves empty is logged once per channel
// until the next start; the channels it did give still alternate sides.
TEST_F(AUModuleTest, MissingBuffersAreLoggedOncePerStart)
{
    auto module = open("aufx", "w-1f", "OrvW", 2, 4);  // the unit keeps its own two channels
    ASSERT_TRUE(opened);
    std::vector<float> inL(kBlock, 0.5f), inR(kBlock, -0.25f);
    float* in[2] = {inL.data(), inR.data()};
    auto count = [&](const std::string& text) {
        size_t n = 0;
        for (const std::string& line : log.messages('E'))
            n += line == text ? 1 : 0;
        return n;
    };
    render(*module, in);
    render(*module, in);
    EXPECT_EQ(count("unit Buffer 0.2 is 0"), 1u);
    EXPECT_EQ(count("unit Buffer 0.3 is 0"), 1u);
    EXPECT_EQ(left[3], 0.5f);
    EXPECT_EQ(right[3], -0.25f);
    module->start();
    render(*module, in);
    EXPECT_EQ(count("unit Buffer 0.2 is 0"), 2u);
}

// A unit that gives no buffer for channel 0 sends its channel 1 left.
TEST_F(AUModuleTest, AMissingChannelDoesNotMoveTheNextOneRight)
{
    auto module = open("aufx", "w-11", "OrvW", 2, 2);
    ASSERT_TRUE(opened);
    uint32_t first = 0;
    ASSERT_TRUE(module->callVendorSpecific(testau::kTestProperty_LeaveBufferNull, &first, sizeof(first)));
    std::vector<float> inL(kBlock, 0.5f), inR(kBlock, -0.25f);
    float* in[2] = {inL.data(), inR.data()};
    render(*module, in);
    EXPECT_EQ(left[7], -0.25f);
    EXPECT_EQ(right[7], 0.0f);
    EXPECT_TRUE(log.contains('E', "unit Buffer 0.0 is 0"));
}

// Twins of each unit: one adds into a cleared pair, the other writes over a
// pair of stale samples. Every bit must agree, the +0 that adding a -0 into a
// cleared pair gives included, for missing buffers, a side no channel reaches
// and a unit that throws.
TEST_F(AUModuleTest, WritingOverThePairGivesWhatAClearedPairGets)
{
    struct Case {
        const char* type;
        const char* subtype;
        const char* maker;
        int inputs, outputs;
        uint32_t property;  // a test property set to 1 on both twins, or 0
    };
    const Case cases[] = {{"aufx", "Gain", "Orvn", 2, 2, 0},
                          {"aumu", "Sine", "Orvn", 0, 2, 0},
                          {"aufx", "w-1f", "OrvW", 2, 4, 0},
                          {"aufx", "w-11", "OrvW", 2, 2, testau::kTestProperty_LeaveBufferNull},
                          {"aufx", "Gain", "Orvn", 2, 2, testau::kTestProperty_ThrowInRender}};
    auto code = [](const char* text) { return OV_FOUR_CC(text[0], text[1], text[2], text[3]); };
    std::vector<float> inL(kBlock), inR(kBlock);
    for (unsigned i = 0; i < kBlock; ++i) {
        inL[i] = i % 2 == 0 ? -0.0f : std::sin(0.01f * static_cast<float>(i));
        inR[i] = i % 3 == 0 ? -0.0f : -inL[i];
    }
    float* in[2] = {inL.data(), inR.data()};
    for (const Case& c : cases) {
        std::unique_ptr<AUModule> twins[2];
        for (auto& twin : twins) {
            twin = std::make_unique<AUModule>("id", code(c.type), code(c.subtype), code(c.maker), "unit", c.inputs,
                                              c.outputs);
            twin->setContext(&context);
            ASSERT_TRUE(twin->init(&context, context.getDSPInfo())) << c.subtype;
            twin->start();
            uint32_t on = 1;
            if (c.property != 0) {
                ASSERT_TRUE(twin->callVendorSpecific(c.property, &on, sizeof(on)));
            }
        }
        const bool instrument = std::string(c.type) == "aumu";
        for (unsigned frames : {kBlock, 37u, kBlock}) {
            std::vector<float> clearL(frames, 0.0f), clearR(frames, 0.0f), overL(frames, -7.0f), overR(frames, 1e30f);
            float* cleared[2] = {clearL.data(), clearR.data()};
            float* over[2] = {overL.data(), overR.data()};
            std::vector<MIDIEvent> first, second;
            if (instrument)
                first = second = {{0x90, 69, 100, 0, 0}};
            twins[0]->processMIDIStereo(first, instrument ? nullptr : in, cleared, frames, false);
            twins[1]->processMIDIStereoReplacing(second, instrument ? nullptr : in, over, frames);
            for (unsigned i = 0; i < frames; ++i) {
                ASSERT_EQ(std::bit_cast<uint32_t>(overL[i]), std::bit_cast<uint32_t>(clearL[i])) << c.subtype << i;
                ASSERT_EQ(std::bit_cast<uint32_t>(overR[i]), std::bit_cast<uint32_t>(clearR[i])) << c.subtype << i;
            }
        }
    }
}

// A music effect renders its input only while MIDI holds a note.
TEST_F(AUModuleTest, AMusicEffectTakesMIDI)
{
    auto module = open("aumf", "Gate", "Orvn", 2, 2);
    ASSERT_TRUE(opened);
    std::vector<float> inL(kBlock, 0.5f), inR(kBlock, 0.5f);
    float* in[2] = {inL.data(), inR.data()};
    render(*module, in);
    EXPECT_EQ(test::peak(left, 0, kBlock), 0.0f);
    render(*module, in, {{0x90, 60, 90, 0, 0}});
    EXPECT_EQ(left[0], 0.5f);
    render(*module, in, {{0x80, 60, 0, 0, 0}});
    EXPECT_EQ(test::peak(left, 0, kBlock), 0.0f);
}

// The transport callbacks answer from the block's record; the cycle bounds
// only while cycling.
TEST_F(AUModuleTest, TransportCallbacksAnswerFromTheBlock)
{
    auto module = open("aumu", "Sine", "Orvn", 0, 2);
    ASSERT_TRUE(opened);
    OVSyncInfo sync{};
    sync.songPos = 99.0;
    sync.ppqPos = 5.5;
    sync.tempo = 90.0;
    sync.barStartPos = 4.0;
    sync.cycleStartPos = 8.0;
    sync.cycleEndPos = 16.0;
    sync.timeSigNumerator = 3;
    sync.timeSigDenominator = 4;
    sync.playing = 1;
    sync.transportChanged = 1;
    for (uint8_t cycling : {0, 1}) {
        SCOPED_TRACE(static_cast<int>(cycling));
        sync.cycleActive = cycling;
        module->setSyncInfo(&sync, 12345.0);
        render(*module, nullptr);
        const auto t = report<testau::TestTransportReport>(*module, testau::kTestProperty_LastTransport);
        EXPECT_EQ(t.beatStatus, noErr);
        EXPECT_EQ(t.beat, 5.5);
        EXPECT_EQ(t.tempo, 90.0);
        // Half a quarter note to the next beat at 90 per minute.
        EXPECT_NEAR(t.samplesToNextBeat, 0.5 * kRate / 1.5, 1.0);
        EXPECT_EQ(t.numerator, 3.0f);
        EXPECT_EQ(t.denominator, 4u);
        EXPECT_EQ(t.measureDownBeat, 4.0);
        EXPECT_EQ(t.playing, 1);
        EXPECT_EQ(t.changed, 1);
        EXPECT_EQ(t.sampleInTimeLine, 12345.0);
        EXPECT_EQ(t.cycling, cycling);
        EXPECT_EQ(t.cycleStart, cycling ? 8.0 : -1.0);
        EXPECT_EQ(t.cycleEnd, cycling ? 16.0 : -1.0);
    }
    EXPECT_EQ(AUModule::AUDispatchGetBeatAndTempoCallback(nullptr, nullptr, nullptr), kAudio_ParamError);
    EXPECT_EQ(AUModule::AUDispatchGetTransportState(nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr),
              kAudio_ParamError);
}

// The unit reads the engine's name and version 4.0.0 as its host, the block
// size as its largest slice, and whether it renders offline: set at init and
// when the DSP information changes to offline; switched off by the first
// block rendered after the flag went off.
TEST_F(AUModuleTest, TheUnitReadsTheHostTheSliceAndTheOfflineState)
{
    auto module = open("aumu", "Sine", "Orvn", 0, 2);
    ASSERT_TRUE(opened);
    const auto host = report<AUHostVersionIdentifier>(*module, kAudioUnitProperty_AUHostIdentifier);
    ASSERT_NE(host.hostName, nullptr);
    EXPECT_STREQ(host.hostName, "com.lumetra.OrvaneEngine");
    EXPECT_EQ(host.hostVersion.majorRev, 4);
    EXPECT_EQ(host.hostVersion.minorAndBugRev, 0);
    EXPECT_EQ(host.hostVersion.stage, 0x80);  // final
    EXPECT_EQ(host.hostVersion.nonRelRev, 0);

    struct Step {
        const char* label;
        std::function<void()> run;
        uint32_t offline;
        uint32_t maxFrames;
    };
    auto offline = [&](bool on) {
        context.setOffline(on);
        module->setDSPInfo(context.getDSPInfo());
    };
    const std::vector<Step> steps = {
        {"loaded", [] {}, 0, kBlock},
        {"offline on", [&] { offline(true); }, 1, kBlock},
        {"rendered offline", [&] { render(*module, nullptr); }, 1, kBlock},
        {"offline off", [&] { offline(false); }, 1, kBlock},
        {"rendered again", [&] { render(*module, nullptr); }, 0, kBlock},
        {"a smaller block offline",
         [&] {
             context.resetDSPInfo(static_cast<int>(kRate), 256);
             offline(true);
         },
         1, 256},
        {"rendered", [&] { render(*module, nullptr, {}, 256); }, 1, 256},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.label);
        step.run();
        EXPECT_EQ(report<uint32_t>(*module, kAudioUnitProperty_OfflineRender), step.offline);
        EXPECT_EQ(report<uint32_t>(*module, kAudioUnitProperty_MaximumFramesPerSlice), step.maxFrames);
    }

    // A unit made while offline is told so at init.
    auto second = open("aumu", "Sine", "Orvn", 0, 2);
    ASSERT_TRUE(opened);
    EXPECT_EQ(report<uint32_t>(*second, kAudioUnitProperty_OfflineRender), 1u);
    EXPECT_EQ(report<uint32_t>(*second, kAudioUnitProperty_MaximumFramesPerSlice), 256u);
    EXPECT_FALSE(log.contains('E', "kAudioUnitProperty_OfflineRender failed"));
}

class LatencyCounter : public LatencyChangeListener {
public:
    void latencyChanged(int, unsigned int samples) override { latencies.push_back(samples); }
    void tailChanged(int, unsigned int samples) override { tails.push_back(samples); }
    std::vector<unsigned> latencies, tails;
};

// A latency the component announces reaches the module's listeners in
// samples, truncated; unusable values count as none, huge ones are clamped.
TEST_F(AUModuleTest, AnnouncedLatencyReachesTheListenersInSamples)
{
    auto module = open("aufx", "Gain", "Orvn", 2, 2);
    ASSERT_TRUE(opened);
    EXPECT_EQ(module->getLatency(), 0u);
    LatencyCounter counter;
    module->addLatencyChangeListener(&counter, 3);
    const double inf = std::numeric_limits<double>::infinity();
    const std::vector<std::pair<double, unsigned>> cases = {
        {0.0015, 66u}, {0.0015, 66u}, {-1.0, 0u}, {std::nan(""), 0u}, {inf, 0u}, {1e9, 1u << 20}};
    for (const auto& [seconds, samples] : cases) {
        SCOPED_TRACE(seconds);
        double value = seconds;
        ASSERT_TRUE(module->callVendorSpecific(testau::kTestProperty_SetLatency, &value, sizeof(value)));
        platform::AUEventListenersDispatchPending();
        EXPECT_EQ(module->getLatency(), samples);
        ASSERT_FALSE(counter.latencies.empty());
        EXPECT_EQ(counter.latencies.back(), samples);
    }
    // The same value twice still tells the listeners.
    EXPECT_EQ(counter.latencies.size(), cases.size());
    EXPECT_FALSE(module->callVendorSpecific(0x7FFF0000, nullptr, 0));
    module->removeLatencyChangeListener(&counter);
}

// A parameter-list announcement rebuilds the list, except for the one
// component whose announcements are not registered.
TEST_F(AUModuleTest, OneComponentsParameterListIsNotWatched)
{
    const testau::TestAnnouncement list{kAudioUnitProperty_ParameterList, kAudioUnitScope_Global, 0};
    for (bool watched : {true, false}) {
        SCOPED_TRACE(watched);
        auto module = watched ? open("aufx", "Gain", "Orvn", 2, 2, "watched")
                              : open("aufx", "ampf", "LSIX", 2, 2, "unwatched");
        ASSERT_TRUE(opened);
        EXPECT_EQ(log.contains('I', "turning off parameter list changes for: unwatched"), !watched);
        ASSERT_TRUE(module->callVendorSpecific(testau::kTestProperty_Announce, const_cast<testau::TestAnnouncement*>(&list),
                                               sizeof(list)));
        platform::AUEventListenersDispatchPending();
        EXPECT_EQ(log.contains('I', module->getName() + " kAudioUnitProperty_ParameterList has changed for 0,0"),
                  watched);
    }
}

// The log names the maker before ": " in the component's name, or the whole
// name; a tail that stays as it was is not announced again.
TEST_F(AUModuleTest, LoadingLogsTheMakerAndAnnouncesOnlyNewTails)
{
    auto gain = open("aufx", "Gain", "Orvn", 2, 2, "Gain");
    ASSERT_TRUE(opened);
    EXPECT_TRUE(log.contains('I', "loaded Gain by Orvane"));
    auto plain = open("aufx", "Nomk", "Orvn", 2, 2, "Plain");
    ASSERT_TRUE(opened);
    EXPECT_TRUE(log.contains('I', "loaded Plain by NoMakerName"));

    LatencyCounter counter;
    gain->addLatencyChangeListener(&counter, 1);
    gain->setDSPInfo(context.resetDSPInfo(48000, 512));
    EXPECT_EQ(counter.latencies, std::vector<unsigned>{0u});  // the latency is told at every set-up
    EXPECT_TRUE(counter.tails.empty());
    gain->removeLatencyChangeListener(&counter);
}

struct HostCall {
    int code, i1, i2, i3;
    float f;
};
std::vector<HostCall> g_hostCalls;

int recordHostCall(int code, void*, void*, int i1, int i2, int i3, float f, void*)
{
    g_hostCalls.push_back({code, i1, i2, i3, f});
    return 0;
}

// An effect's events reach the host with its bus and position: the wildcard
// parameter id reaches every registered parameter, a set of the module's own
// does not come back, and a changed list is announced as the effect's.
TEST_F(AUModuleTest, AnEffectsEventsReachTheHostWithItsPlace)
{
    auto module = open("aufx", "Gain", "Orvn", 2, 2);
    ASSERT_TRUE(opened);
    module->setBusID(10001);
    module->setSlotID(3);
    g_hostCalls.clear();
    EngineManager::getInstance()->setHostCallback(&recordHostCall, nullptr);

    const platform::AudioUnitParameter every{module->audioUnit(), kAUParameterListener_AnyParameter,
                                             kAudioUnitScope_Global, 0};
    ASSERT_EQ(platform::AUParameterListenerNotify(nullptr, nullptr, &every), noErr);
    ASSERT_TRUE(module->setParameterValue(0, 1.25f));
    platform::AUEventListenersDispatchPending();
    ASSERT_EQ(g_hostCalls.size(), 2u);
    for (unsigned id = 0; id < 2; ++id) {
        EXPECT_EQ(g_hostCalls[id].code, kOV_Host_EffectParameterValueChanged);
        EXPECT_EQ(g_hostCalls[id].i1, 10001);
        EXPECT_EQ(g_hostCalls[id].i2, 3);
        EXPECT_EQ(g_hostCalls[id].i3, static_cast<int>(id));
    }

    g_hostCalls.clear();
    const testau::TestParameterChange mute{1, kAudioUnitScope_Global, 1.0f, 0};
    ASSERT_TRUE(module->callVendorSpecific(testau::kTestProperty_ChangeParameter,
                                           const_cast<testau::TestParameterChange*>(&mute), sizeof(mute)));
    const testau::TestAnnouncement list{kAudioUnitProperty_ParameterList, kAudioUnitScope_Global, 0};
    ASSERT_TRUE(module->callVendorSpecific(testau::kTestProperty_Announce, const_cast<testau::TestAnnouncement*>(&list),
                                           sizeof(list)));
    platform::AUEventListenersDispatchPending();
    EngineManager::getInstance()->setHostCallback(nullptr, nullptr);
    ASSERT_EQ(g_hostCalls.size(), 2u);
    EXPECT_EQ(g_hostCalls[0].code, kOV_Host_EffectParameterValueChanged);
    EXPECT_EQ(g_hostCalls[0].i3, 1);
    EXPECT_EQ(g_hostCalls[0].f, 1.0f);
    EXPECT_EQ(g_hostCalls[1].code, kOV_Host_EffectParameterListChanged);
    EXPECT_EQ(g_hostCalls[1].i1, 10001);
    EXPECT_EQ(g_hostCalls[1].i2, 3);
}

// A component that announces a changed parameter list at every turn: each
// change is followed (the list rebuilt, the host told), while its lines stay
// within the first few (and one more for each minute the announcements took).
TEST_F(AUModuleTest, RepeatedAnnouncementsAreFollowedWithBoundedLines)
{
    constexpr int kCalls = 1000;
    auto module = open("aufx", "Gain", "Orvn", 2, 2, "Chatty");
    ASSERT_TRUE(opened);
    module->setBusID(10001);
    g_hostCalls.clear();
    EngineManager::getInstance()->setHostCallback(&recordHostCall, nullptr);
    const testau::TestAnnouncement list{kAudioUnitProperty_ParameterList, kAudioUnitScope_Global, 0};
    const auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < kCalls; ++i) {
        ASSERT_TRUE(module->callVendorSpecific(testau::kTestProperty_Announce,
                                               const_cast<testau::TestAnnouncement*>(&list), sizeof(list)));
        platform::AUEventListenersDispatchPending();
    }
    const auto minutes = std::chrono::duration_cast<std::chrono::minutes>(std::chrono::steady_clock::now() - start);
    EngineManager::getInstance()->setHostCallback(nullptr, nullptr);
    EXPECT_EQ(std::count_if(g_hostCalls.begin(), g_hostCalls.end(),
                            [](const HostCall& call) { return call.code == kOV_Host_EffectParameterListChanged; }),
              kCalls);
    std::vector<ModuleParameter> parameters;
    module->listParameters(parameters);
    EXPECT_EQ(parameters.size(), 2u);

    const std::vector<std::string> lines = log.messages('I');
    const auto written = static_cast<size_t>(std::count_if(lines.begin(), lines.end(), [](const std::string& line) {
        return line.rfind("Chatty kAudioUnitProperty_ParameterList has changed for 0,0", 0) == 0;
    }));
    EXPECT_GE(written, LogLineBound::kFirstLines);
    EXPECT_LE(written, LogLineBound::kFirstLines + static_cast<size_t>(minutes.count()));
}

// A component that is gone, or that cannot initialise, leaves no instance:
// the module refuses every later call.
TEST_F(AUModuleTest, AFailedInitLeavesNothingBehind)
{
    auto missing = open("aufx", "None", "Orvn", 2, 2);
    EXPECT_FALSE(opened);
    EXPECT_EQ(test::takeLastError(), "Cannot find Component");

    auto unmade = open("aufx", "Null", "Orvn", 2, 2, "Unmade");
    EXPECT_FALSE(opened);
    EXPECT_EQ(test::takeLastError(), "Error: -10875 opening AU for Unmade");
    EXPECT_TRUE(log.contains('E', "Error: -10875 opening AU for Unmade"));
    EXPECT_EQ(unmade->audioUnit(), nullptr);

    auto throwing = open("aufx", "Thrw", "Orvn", 2, 2, "Thrower");
    EXPECT_FALSE(opened);
    EXPECT_EQ(test::takeLastError(), "AudioUnitInitialize failed for Thrower");
    EXPECT_TRUE(log.contains('E', "AudioUnitInitialize failed for Thrower"));
    EXPECT_EQ(throwing->audioUnit(), nullptr);
    EXPECT_FALSE(throwing->isInitialized());
    float value = 0.0f;
    EXPECT_FALSE(throwing->getParameterValue(0, value));
    EXPECT_FALSE(throwing->callVendorSpecific(testau::kTestProperty_SetLatency, &value, sizeof(value)));
    throwing->start();
    throwing->setDSPInfo(context.getDSPInfo());
    render(*throwing, nullptr, {{0x90, 60, 100, 0, 0}});
    EXPECT_EQ(test::peak(left, 0, kBlock), 0.0f);
}

// A component whose render throws is bypassed for good and reported once.
TEST_F(AUModuleTest, ARenderThatThrowsBypassesTheUnit)
{
    auto module = open("aufx", "Gain", "Orvn", 2, 2, "Gainer");
    ASSERT_TRUE(opened);
    module->setBusID(10000);
    module->setSlotID(2);
    uint32_t on = 1;
    ASSERT_TRUE(module->callVendorSpecific(testau::kTestProperty_ThrowInRender, &on, sizeof(on)));
    std::vector<float> inL(kBlock, 0.5f);
    float* in[2] = {inL.data(), inL.data()};
    render(*module, in);
    render(*module, in);
    EXPECT_TRUE(module->isBypassed());
    ASSERT_EQ(context.events().size(), 1u);
    EXPECT_EQ(context.events()[0].bypassed.busID, 10000);
    EXPECT_EQ(context.events()[0].bypassed.slotID, 2);
    size_t lines = 0;
    for (const std::string& line : log.messages('E'))
        lines += line.find("AudioUnitRender threw") != std::string::npos ? 1 : 0;
    EXPECT_EQ(lines, 1u);
}

// A unit that cannot initialise after new DSP information stays in place,
// not initialised, with an E line and no last error: its blocks are skipped
// (no render or MIDI reaches it, the pair stays silent) until a later set-up
// initialises it again.
TEST_F(AUModuleTest, AFailedSetUpSkipsRendersUntilTheNext)
{
    auto module = open("aumu", "Sine", "Orvn", 0, 2);
    ASSERT_TRUE(opened);
    render(*module, nullptr, {{0x90, 69, 100, 0, 0}});
    ASSERT_GT(test::peak(left, 0, kBlock), 0.0f);
    uint32_t fail = 1;
    ASSERT_TRUE(module->callVendorSpecific(testau::kTestProperty_FailInitialize, &fail, sizeof(fail)));
    test::takeLastError();
    module->setDSPInfo(context.resetDSPInfo(48000, kBlock));
    EXPECT_TRUE(log.contains('E', "setDSPInfo - AudioUnitInitialize failed for: unit"));
    EXPECT_EQ(test::takeLastError(), "");
    EXPECT_FALSE(module->isInitialized());
    EXPECT_NE(module->audioUnit(), nullptr);

    const auto renders = report<uint32_t>(*module, testau::kTestProperty_RenderCount);
    render(*module, nullptr, {{0x90, 72, 100, 0, 0}});
    EXPECT_EQ(test::peak(left, 0, kBlock), 0.0f);
    std::vector<float> overL(kBlock, 0.5f), overR(kBlock, 0.5f);
    float* over[2] = {overL.data(), overR.data()};
    std::vector<MIDIEvent> none;
    module->processMIDIStereoReplacing(none, nullptr, over, kBlock);
    module->processStereo(nullptr, over, kBlock, false);
    EXPECT_EQ(test::peak(overL, 0, kBlock), 0.0f);
    EXPECT_EQ(test::peak(overR, 0, kBlock), 0.0f);
    EXPECT_EQ(report<uint32_t>(*module, testau::kTestProperty_RenderCount), renders);

    fail = 0;
    ASSERT_TRUE(module->callVendorSpecific(testau::kTestProperty_FailInitialize, &fail, sizeof(fail)));
    module->setDSPInfo(context.getDSPInfo());
    EXPECT_TRUE(module->isInitialized());
    render(*module, nullptr);
    EXPECT_GT(test::peak(left, 0, kBlock), 0.0f);  // the note held before still sounds
    EXPECT_EQ(report<testau::TestMIDIReport>(*module, testau::kTestProperty_LastMIDI).count, 0u);
}

// New DSP information keeps the layout init made (a second-case layout too)
// and renders at the new block size.
TEST_F(AUModuleTest, NewDSPInformationKeepsTheLayout)
{
    auto module = open("aumu", "b3r1", "OrvB", 0, 2);
    ASSERT_TRUE(opened);
    const Chans before = chansOf(module->outputBusChans());
    const DSPInfo* dsp = context.resetDSPInfo(48000, 256);
    module->setDSPInfo(dsp);
    EXPECT_TRUE(module->isInitialized());
    EXPECT_EQ(chansOf(module->outputBusChans()), before);
    EXPECT_EQ(module->numOutputChannels(), 10);
    render(*module, nullptr, {}, 256);
    // No DSP information, or a second init, changes nothing.
    module->setDSPInfo(nullptr);
    EXPECT_FALSE(module->init(&context, dsp));
    EXPECT_EQ(test::takeLastError(), "Audio Unit already open for unit");
    EXPECT_NE(module->audioUnit(), nullptr);
    render(*module, nullptr, {}, 256);

    auto sine = open("aumu", "Sine", "Orvn", 0, 2);
    ASSERT_TRUE(opened);
    render(*sine, nullptr, {{0x90, 69, 100, 0, 0}}, 256);
    std::vector<float> tone;
    for (int block = 0; block < 16; ++block) {
        render(*sine, nullptr, {}, 256);
        tone.insert(tone.end(), left.begin(), left.end());
    }
    EXPECT_NEAR(test::estimatePitch(tone, 0, tone.size() - 1024, 48000.0, 300.0, 600.0), 440.0, 1.0);
}

}  // namespace
}  // namespace orvane
