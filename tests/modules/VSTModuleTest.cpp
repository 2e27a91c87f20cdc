// The hosted VST module over real plug-ins: Debian's packaged ones and the
// project's test plug-in, loaded, set up, played and automated directly.

#include <gtest/gtest.h>

#include <dlfcn.h>

#include <cmath>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "modules/VSTModule.h"
#include "support/LastError.h"
#include "support/ScopedLog.h"
#include "support/SignalAnalysis.h"
#include "support/TestContext.h"
#include "support/TestVSTPlugins.h"
#include "test_vst/TestVSTSweep.h"

namespace orvane {
namespace {

constexpr const char* kDebianVST = "/usr/lib/vst";
constexpr unsigned kBlock = 512;
constexpr double kRate = 44100.0;

std::string debianPlugin(const char* file)
{
    return std::string(kDebianVST) + "/" + file;
}

// A module loaded in a test context, with helpers that render whole blocks.
class LoadedVST {
public:
    LoadedVST(const std::string& path, const std::string& name = "plug", int sampleRate = 44100,
              int blockSize = static_cast<int>(kBlock))
        : context(sampleRate, blockSize), module(std::make_unique<VSTModule>("0", name, path))
    {
        loaded = module->init(&context, context.getDSPInfo());
    }

    // Renders blocks of an instrument; events[i] go into block i.
    std::vector<float> play(size_t blocks, std::vector<std::vector<MIDIEvent>> events = {}, int channel = 0)
    {
        std::vector<float> rendered;
        std::vector<float> left(kBlock), right(kBlock);
        float* out[2] = {left.data(), right.data()};
        for (size_t b = 0; b < blocks; ++b) {
            std::vector<MIDIEvent> block = b < events.size() ? events[b] : std::vector<MIDIEvent>{};
            std::fill(left.begin(), left.end(), 0.0f);
            std::fill(right.begin(), right.end(), 0.0f);
            module->processMIDIStereo(block, nullptr, out, kBlock, false);
            const auto& chosen = channel == 0 ? left : right;
            rendered.insert(rendered.end(), chosen.begin(), chosen.end());
        }
        return rendered;
    }

    // Renders a mono signal through an effect, left channel out.
    std::vector<float> effect(const std::vector<float>& input)
    {
        std::vector<float> rendered;
        std::vector<float> inL(kBlock), inR(kBlock), outL(kBlock), outR(kBlock);
        float* in[2] = {inL.data(), inR.data()};
        float* out[2] = {outL.data(), outR.data()};
        for (size_t at = 0; at < input.size(); at += kBlock) {
            for (size_t i = 0; i < kBlock; ++i)
                inL[i] = inR[i] = at + i < input.size() ? input[at + i] : 0.0f;
            std::fill(outL.begin(), outL.end(), 0.0f);
            std::fill(outR.begin(), outR.end(), 0.0f);
            module->processStereo(in, out, kBlock, false);
            rendered.insert(rendered.end(), outL.begin(), outL.end());
        }
        return rendered;
    }

    test::TestContext context;
    std::unique_ptr<VSTModule> module;
    bool loaded = false;
};

MIDIEvent note(uint8_t status, uint8_t key, uint8_t velocity, int32_t offset = 0)
{
    MIDIEvent event;
    event.status = status;
    event.data1 = key;
    event.data2 = velocity;
    event.sampleOffset = offset;
    return event;
}

std::vector<float> tone(double hz, size_t frames, size_t total)
{
    std::vector<float> samples(total, 0.0f);
    for (size_t i = 0; i < frames; ++i)
        samples[i] = 0.5f * static_cast<float>(std::sin(2.0 * M_PI * hz * static_cast<double>(i) / kRate));
    return samples;
}

TEST(VSTModuleDebian, KarsPlaysMiddleCAtItsPitchAndFallsSilentAfterRelease)
{
    LoadedVST kars(debianPlugin("Kars-vst.so"), "Kars");
    ASSERT_TRUE(kars.loaded) << test::takeLastError();
    kars.module->start();
    const size_t second = static_cast<size_t>(kRate) / kBlock;
    std::vector<std::vector<MIDIEvent>> events(second * 4);
    events[0] = {note(0x90, 60, 100, 17)};
    events[second] = {note(0x80, 60, 0)};
    const std::vector<float> out = kars.play(events.size(), events);

    // Kars tunes its string to a whole number of samples: 261.63 Hz becomes a
    // period of 170 samples at 44.1 kHz (259.41 Hz). Keys 59 and 61 are more
    // than 14 Hz away.
    const double pitch = test::estimatePitch(out, 4410, 8192, kRate, 150.0, 400.0);
    EXPECT_NEAR(pitch, kRate / std::ceil(kRate / 261.63 + 1.0), 1.0);
    // Nothing before the note's offset.
    EXPECT_EQ(test::peak(out, 0, 17), 0.0f);
    EXPECT_GT(test::peak(out, 17, 64), 0.0f);
    // The last second, long after the release tail, is silent.
    EXPECT_LT(test::peak(out, out.size() - static_cast<size_t>(kRate), static_cast<size_t>(kRate)), 1e-4f);
    kars.module->stop();
}

TEST(VSTModuleDebian, MVerbLengthensATonesTail)
{
    LoadedVST mverb(debianPlugin("MVerb-vst.so"), "MVerb");
    ASSERT_TRUE(mverb.loaded) << test::takeLastError();
    mverb.module->start();
    const size_t toneFrames = 4410;
    const std::vector<float> input = tone(440.0, toneFrames, static_cast<size_t>(kRate) * 2);
    const std::vector<float> out = mverb.effect(input);
    // The reverb still sounds a quarter second after the dry tone ended.
    EXPECT_GT(test::rms(out, toneFrames + 11025, 4410), 1e-3);
    EXPECT_GT(test::lastAbove(out, 1e-4f), toneFrames + 11025);
    mverb.module->stop();
}

TEST(VSTModuleDebian, ParametersMatchThePluginAndChangeTheSound)
{
    LoadedVST eq(debianPlugin("3BandEQ-vst.so"), "3BandEQ");
    ASSERT_TRUE(eq.loaded) << test::takeLastError();
    AEffect* effect = eq.module->getEffect();
    std::vector<ModuleParameter> parameters;
    eq.module->listParameters(parameters);
    std::vector<std::string> reported;
    for (int i = 0; i < effect->numParams; ++i) {
        char name[128] = {};
        effect->dispatcher(effect, effGetParamName, i, 0, name, 0.0f);
        reported.push_back(name);
    }
    ASSERT_EQ(parameters.size(), reported.size());
    for (size_t i = 0; i < parameters.size(); ++i) {
        EXPECT_EQ(parameters[i].id, i);
        EXPECT_EQ(parameters[i].nativeId, i);
        EXPECT_EQ(parameters[i].name, reported[i]);
    }

    eq.module->start();
    const std::vector<float> input = tone(1000.0, static_cast<size_t>(kRate) / 2, static_cast<size_t>(kRate) / 2);
    const double before = test::rms(eq.effect(input), 8192, 8192);
    // The mid band's gain all the way down.
    unsigned mid = 0;
    while (mid < parameters.size() && parameters[mid].name.find("Mid") == std::string::npos)
        ++mid;
    ASSERT_LT(mid, parameters.size());
    ASSERT_TRUE(eq.module->setParameterValue(mid, 0.0f));
    float value = -1.0f;
    ASSERT_TRUE(eq.module->getParameterValue(mid, value));
    EXPECT_EQ(value, 0.0f);
    const double after = test::rms(eq.effect(input), 8192, 8192);
    EXPECT_LT(after, before * 0.5);

    EXPECT_FALSE(eq.module->setParameterValue(static_cast<unsigned>(parameters.size()), 0.5f));
    EXPECT_EQ(test::takeLastError(), "Invalid parameter ID");
    EXPECT_FALSE(eq.module->getParameterValue(1000, value));
    EXPECT_EQ(test::takeLastError(), "Invalid parameter ID");
}

// DPF plug-ins complain on stderr when a host calls them out of order.
TEST(VSTModuleDebian, MaFreeverbAcceptsTheSetUpOrderAndDSPChanges)
{
    testing::internal::CaptureStderr();
    {
        LoadedVST reverb(debianPlugin("MaFreeverb-vst.so"), "MaFreeverb");
        ASSERT_TRUE(reverb.loaded) << test::takeLastError();
        reverb.module->start();
        const std::vector<float> input = tone(440.0, 2048, 8192);
        reverb.effect(input);
        const DSPInfo* changed = reverb.context.resetDSPInfo(48000, 256);
        reverb.module->setDSPInfo(changed);
        reverb.effect(input);
        reverb.module->stop();
    }
    const std::string complaints = testing::internal::GetCapturedStderr();
    EXPECT_EQ(complaints.find("assert"), std::string::npos) << complaints;
}

TEST(VSTModuleDebian, LoadingFailuresSayWhy)
{
    test::ScratchDir dir;
    const std::string notALibrary = dir.path() + "/NotALibrary.so";
    std::ofstream(notALibrary) << "not a library";
    const std::string noEntry = test::installTestVST(dir.path(), "NoEntry.so", test::TestVSTEntry::None);
    const std::string nullEffect = test::installTestVST(dir.path(), "Null-nulleffect.so");
    const std::string badMagic = test::installTestVST(dir.path(), "Bad-badmagic.so");
    const std::string noDispatcher = test::installTestVST(dir.path(), "Bare-nodispatcher.so");
    const std::string plainFile = dir.path() + "/readme.txt";
    std::ofstream(plainFile) << "text";

    const std::pair<std::string, std::string> cases[] = {
        {dir.path() + "/Missing.so", "Can't find plugin: " + dir.path() + "/Missing.so"},
        {plainFile, "Bundle could not be loaded"},
        {notALibrary, "Bundle executable could not be loaded"},
        {noEntry, "No entry point found"},
        {nullEffect, "No effect or failed to identify as a VST"},
        {badMagic, "No effect or failed to identify as a VST"},
        {noDispatcher, "No effect or failed to identify as a VST"},
    };
    for (const auto& [path, text] : cases) {
        test::takeLastError();
        LoadedVST plugin(path);
        EXPECT_FALSE(plugin.loaded) << path;
        EXPECT_EQ(test::takeLastError(), text) << path;
    }
}

TEST(VSTModuleTestPlugin, EffectAppliesItsGainAndAnswersVendorRequests)
{
    test::ScratchDir dir;
    LoadedVST gain(test::installTestVST(dir.path(), "Gain-effect-id2001.so"), "Gain");
    ASSERT_TRUE(gain.loaded) << test::takeLastError();
    gain.module->start();
    const std::vector<float> input(kBlock, 0.25f);
    EXPECT_FLOAT_EQ(gain.effect(input)[100], 0.25f);
    ASSERT_TRUE(gain.module->setParameterValue(0, 1.0f));
    EXPECT_FLOAT_EQ(gain.effect(input)[100], 0.5f);
}

TEST(VSTModuleTestPlugin, ReadyPluginsAreAnsweredFromTheirModule)
{
    test::ScratchDir dir;
    const std::string path = test::installTestVST(dir.path(), "Sweep-callbacks-synth-id2002.so");
    LoadedVST plugin(path, "Sweep", 48000, 128);
    ASSERT_TRUE(plugin.loaded) << test::takeLastError();

    void* library = ::dlopen(path.c_str(), RTLD_NOW | RTLD_NOLOAD);
    ASSERT_NE(library, nullptr);
    auto query = reinterpret_cast<testvst::SweepQuery>(::dlsym(library, testvst::kSweepQueryName));
    ASSERT_NE(query, nullptr);

    // Inside the entry point the plug-in is not ready and is told its own id.
    const testvst::TestVSTSweep* atEntry = query(testvst::kSweepAtEntry);
    ASSERT_NE(atEntry, nullptr);
    EXPECT_FALSE(atEntry->wasReady);
    EXPECT_EQ(atEntry->answers[audioMasterCurrentId], 0);  // the module's id text is "0"
    EXPECT_EQ(atEntry->answers[audioMasterGetSampleRate], 44100);
    EXPECT_EQ(atEntry->answers[audioMasterGetBlockSize], 256);

    // During effOpen it is ready; its time information does not exist yet.
    const testvst::TestVSTSweep* atOpen = query(testvst::kSweepAtOpen);
    EXPECT_TRUE(atOpen->wasReady);
    EXPECT_EQ(atOpen->answers[audioMasterGetTime], 0);
    EXPECT_EQ(atOpen->answers[audioMasterGetSampleRate], 48000);

    plugin.module->callVendorSpecific(testvst::kSweepVendorIndex, 0, nullptr, 0.0f);
    const testvst::TestVSTSweep* ready = query(testvst::kSweepOnRequest);
    ASSERT_TRUE(ready->wasReady);
    EXPECT_EQ(ready->answers[audioMasterVersion], 2400);
    EXPECT_EQ(ready->answers[audioMasterWantMidi], 1);
    EXPECT_NE(ready->answers[audioMasterGetTime], 0);
    EXPECT_EQ(ready->answers[audioMasterTempoAt], 1200000);
    EXPECT_EQ(ready->answers[audioMasterGetSampleRate], 48000);
    EXPECT_EQ(ready->answers[audioMasterGetBlockSize], 128);
    EXPECT_EQ(ready->answers[audioMasterGetInputLatency], 128);
    EXPECT_EQ(ready->answers[audioMasterGetCurrentProcessLevel], kVstProcessLevelRealtime);
    EXPECT_EQ(ready->answers[audioMasterUpdateDisplay], 1);
    EXPECT_EQ(ready->answers[audioMasterNeedIdle], 1);
    EXPECT_EQ(ready->answers[audioMasterProcessEvents], 1);
    EXPECT_EQ(std::string(ready->vendor), "Orvane Inc.");
    EXPECT_EQ(std::string(ready->product), "Lumetra Plugin Hosting Engine");
    EXPECT_EQ(ready->answers[testvst::kSweepUnknownLow], 0);
    EXPECT_EQ(ready->answers[testvst::kSweepUnknownMinus], 0);
    for (VstIntPtr answer : ready->nullPtrAnswers)
        EXPECT_EQ(answer, 0);
    const auto* directory = reinterpret_cast<const char*>(ready->answers[audioMasterGetDirectory]);
    ASSERT_NE(directory, nullptr);
    EXPECT_EQ(std::string(directory), dir.path());

    // A block at 97.5 beats per minute moves the tempo answer.
    OVSyncInfo sync{};
    sync.tempo = 97.5;
    sync.timeSigNumerator = 4;
    sync.timeSigDenominator = 4;
    plugin.module->setSyncInfo(&sync, 0.0);
    plugin.module->callVendorSpecific(testvst::kSweepVendorIndex, 0, nullptr, 0.0f);
    EXPECT_EQ(query(testvst::kSweepOnRequest)->answers[audioMasterTempoAt], 975000);
    ::dlclose(library);
}

TEST(VSTModuleTestPlugin, TimeInfoFollowsTheTransport)
{
    test::ScratchDir dir;
    LoadedVST plugin(test::installTestVST(dir.path(), "Clock-effect.so"));
    ASSERT_TRUE(plugin.loaded);
    auto time = [&] {
        return reinterpret_cast<const VstTimeInfo*>(
            VSTModule::Master(plugin.module->getEffect(), audioMasterGetTime, 0, 0, nullptr, 0.0f));
    };
    OVSyncInfo sync{};
    sync.ppqPos = 3.5;
    sync.tempo = 120.0;
    sync.barStartPos = 4.0;
    sync.timeSigNumerator = 4;
    sync.timeSigDenominator = 4;
    sync.playing = 1;
    plugin.module->setSyncInfo(&sync, 1000.0);
    ASSERT_NE(time(), nullptr);
    EXPECT_EQ(time()->samplesToNextClock, 11025);
    EXPECT_EQ(time()->samplePos, 1000.0);
    EXPECT_EQ(time()->flags, 0x3F00 | kVstTransportPlaying);

    sync.tempo = 121.0;
    plugin.module->setSyncInfo(&sync, 1512.0);
    EXPECT_EQ(time()->flags & kVstTransportChanged, kVstTransportChanged);
    plugin.module->setSyncInfo(&sync, 2024.0);
    EXPECT_EQ(time()->flags & kVstTransportChanged, 0);
    sync.transportChanged = 1;
    sync.cycleActive = 1;
    plugin.module->setSyncInfo(&sync, 2536.0);
    EXPECT_EQ(time()->flags & (kVstTransportChanged | kVstTransportCycleActive),
              kVstTransportChanged | kVstTransportCycleActive);
}

TEST(VSTModuleTestPlugin, LatencyIsReportedAndTheListHasTheAcceptedParameters)
{
    test::ScratchDir dir;
    LoadedVST plugin(test::installTestVST(dir.path(), "Late-effect-latency128.so"));
    ASSERT_TRUE(plugin.loaded);
    EXPECT_EQ(plugin.module->getLatency(), 128u);
    std::map<int, std::string> presets{{7, "kept"}};
    plugin.module->listPresets(presets);
    EXPECT_EQ(presets, (std::map<int, std::string>{{0, "Init"}, {1, "Bright"}, {2, "Dark"}, {7, "kept"}}));
    int current = -1;
    ASSERT_TRUE(plugin.module->getCurrentPreset(current));
    EXPECT_EQ(current, 0);
    EXPECT_TRUE(plugin.module->setCurrentPreset(2));
    ASSERT_TRUE(plugin.module->getCurrentPreset(current));
    EXPECT_EQ(current, 2);
    EXPECT_FALSE(plugin.module->setCurrentPreset(3));
    EXPECT_FALSE(plugin.module->setCurrentPreset(-1));
}

}  // namespace
}  // namespace orvane
