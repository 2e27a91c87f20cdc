// The hosted VST module over real plug-ins: Debian's packaged ones and the
// project's test plug-in, loaded, set up, played and automated directly.

#include <gtest/gtest.h>

#include <dlfcn.h>
#include <unistd.h>

#include <algorithm>
#include <bit>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdint>
#include <fstream>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "base/PlatformTools.h"
#include "context/Instance.h"
#include "modules/VSTModule.h"
#include "support/LastError.h"
#include "support/ScopedLog.h"
#include "support/SignalAnalysis.h"
#include "support/TestContext.h"
#include "support/TestVSTPlugins.h"
#include "test_vst/TestVSTPlaying.h"
#include "test_vst/TestVSTSweep.h"

namespace orvane {
namespace {

constexpr const char* kDebianVST = "/usr/lib/vst";
// Frames in every block that LoadedVST renders, whatever block size its module was set up with.
constexpr unsigned kBlock = 512;
constexpr double kRate = 44100.0;

std::string debianPlugin(const char* file)
{
    return std::string(kDebianVST) + "/" + file;
}

// A module loaded in a test context, with helpers that render whole blocks.
class LoadedVST {
public:
    // The module gets its rate and block size from the context. An ASSERT macro cannot be used in
    // a constructor, so the outcome of init is kept in loaded, and a test has to look at it before
    // it plays anything.
    LoadedVST(const std::string& path, const std::string& name = "plug", int sampleRate = 44100,
              int blockSize = static_cast<int>(kBlock), const std::string& id = "0")
        : context(sampleRate, blockSize), module(std::make_unique<VSTModule>(id, name, path))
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
            // The call takes a list it may change, so each block gets its own copy. Blocks past
            // the end of events are rendered with an empty list.
            std::vector<MIDIEvent> block = b < events.size() ? events[b] : std::vector<MIDIEvent>{};
            // processMIDIStereo adds into the outputs. Without the clearing, each block would be
            // summed onto the one before it.
            std::fill(left.begin(), left.end(), 0.0f);
            std::fill(right.begin(), right.end(), 0.0f);
            module->processMIDIStereo(block, nullptr, out, kBlock, false);
            const auto& chosen = channel == 0 ? left : right;
            rendered.insert(rendered.end(), chosen.begin(), chosen.end());
        }
        return rendered;
    }

    // One block of an instrument into outputs first filled with fill; the left channel.
    std::vector<float> renderBlock(std::vector<MIDIEvent> events, float fill = 0.0f)
    {
        // A fill other than 0 lets a test tell a block that was left alone from one rendered as
        // silence.
        std::vector<float> left(kBlock, fill), right(kBlock, fill);
        float* out[2] = {left.data(), right.data()};
        module->processMIDIStereo(events, nullptr, out, kBlock, false);
        return left;
    }

    // Renders a mono signal through an effect, left channel out.
    std::vector<float> effect(const std::vector<float>& input)
    {
        std::vector<float> rendered;
        std::vector<float> inL(kBlock), inR(kBlock), outL(kBlock), outR(kBlock);
        float* in[2] = {inL.data(), inR.data()};
        float* out[2] = {outL.data(), outR.data()};
        for (size_t at = 0; at < input.size(); at += kBlock) {
            // Both inputs get the same signal, padded with zeros to a whole block. The result is
            // therefore rounded up: 44100 samples in give 87 blocks, 44544 samples, out.
            for (size_t i = 0; i < kBlock; ++i)
                inL[i] = inR[i] = at + i < input.size() ? input[at + i] : 0.0f;
            std::fill(outL.begin(), outL.end(), 0.0f);
            std::fill(outR.begin(), outR.end(), 0.0f);
            module->processStereo(in, out, kBlock, false);
            rendered.insert(rendered.end(), outL.begin(), outL.end());
        }
        return rendered;
    }

    // The time information the plug-in gets when it asks.
    const VstTimeInfo* timeInfo() const
    {
        // Calls the host callback just as the plug-in would, with its own effect, and turns the
        // integer answer back into a pointer. The ask itself counts: the first one in a block sets
        // the system time.
        return reinterpret_cast<const VstTimeInfo*>(
            VSTModule::Master(module->getEffect(), audioMasterGetTime, 0, 0, nullptr, 0.0f));
    }

    // Declared before the module so that it is destroyed after it: the module was initialised with
    // this context and closes while it still exists.
    test::TestContext context;
    std::unique_ptr<VSTModule> module;
    bool loaded = false;
};

// Makes one raw MIDI message. The tests use status 0x90 for a note on, 0x80 for a note off and
// 0xB0 for a controller, all on the first channel. The offset counts frames from the start of the
// block.
MIDIEvent note(uint8_t status, uint8_t key, uint8_t velocity, int32_t offset = 0)
{
    MIDIEvent event;
    event.status = status;
    event.data1 = key;
    event.data2 = velocity;
    event.sampleOffset = offset;
    return event;
}

// A sine of half amplitude for the first frames samples, then silence up to total. frames must not
// exceed total, since the loop writes without a check.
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
    // Whole blocks in a second: 44100 / 512 gives 86, or 44032 frames. The four seconds below are
    // 344 blocks, and events[second] falls at the start of block 86.
    const size_t second = static_cast<size_t>(kRate) / kBlock;
    std::vector<std::vector<MIDIEvent>> events(second * 4);
    events[0] = {note(0x90, 60, 100, 17)};
    // The note off comes at frame 44032, long after the stretch the pitch is taken from, so the
    // estimate hears a held string.
    events[second] = {note(0x80, 60, 0)};
    const std::vector<float> out = kars.play(events.size(), events);

    // Kars tunes its string to a whole number of samples: 261.63 Hz becomes a
    // period of 170 samples at 44.1 kHz (259.41 Hz). Keys 59 and 61 are more
    // than 14 Hz away.
    const double pitch = test::estimatePitch(out, 4410, 8192, kRate, 150.0, 400.0);
    // 44100 / 261.63 is 168.56; plus 1 and rounded up it is 170, and 44100 / 170 gives the 259.41
    // Hz expected here.
    EXPECT_NEAR(pitch, kRate / std::ceil(kRate / 261.63 + 1.0), 1.0);
    // Nothing before the note's offset.
    EXPECT_EQ(test::peak(out, 0, 17), 0.0f);
    // Together with the silence before frame 17, sound within the next 64 frames shows that the
    // offset is honoured inside the block and not rounded to its start or end.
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
    // Two seconds of input with the tone in the first tenth, so what is measured later can come
    // from the reverb alone.
    const std::vector<float> input = tone(440.0, toneFrames, static_cast<size_t>(kRate) * 2);
    const std::vector<float> out = mverb.effect(input);
    // The reverb still sounds a quarter second after the dry tone ended.
    EXPECT_GT(test::rms(out, toneFrames + 11025, 4410), 1e-3);
    // The last sample louder than 1e-4 has to lie beyond 4410 + 11025 = 15435. This looks at how
    // long the tail goes on, where the check above looks at its level.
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
    // Asks the plug-in directly through its dispatcher, past the module, to get names to compare
    // the module's list with. The zeroed buffer makes a name that is not written read as empty.
    for (int i = 0; i < effect->numParams; ++i) {
        char name[128] = {};
        effect->dispatcher(effect, effGetParamName, i, 0, name, 0.0f);
        reported.push_back(name);
    }
    ASSERT_EQ(parameters.size(), reported.size());
    // Ids and native indexes agree because this plug-in has no parameter that is left out of the
    // list. Where some are skipped the two differ, as the placeholder test shows.
    for (size_t i = 0; i < parameters.size(); ++i) {
        EXPECT_EQ(parameters[i].id, i);
        EXPECT_EQ(parameters[i].nativeId, i);
        EXPECT_EQ(parameters[i].name, reported[i]);
    }

    eq.module->start();
    const std::vector<float> input = tone(1000.0, static_cast<size_t>(kRate) / 2, static_cast<size_t>(kRate) / 2);
    // Measured from sample 8192 on, so that the start of the filter's response does not count, and
    // over the same stretch again after the change.
    const double before = test::rms(eq.effect(input), 8192, 8192);
    // The mid band's gain all the way down.
    unsigned mid = 0;
    // Takes the first parameter with "Mid" in its name. Finding none leaves mid at the size of the
    // list, which the assertion catches before it is used as an id.
    while (mid < parameters.size() && parameters[mid].name.find("Mid") == std::string::npos)
        ++mid;
    ASSERT_LT(mid, parameters.size());
    ASSERT_TRUE(eq.module->setParameterValue(mid, 0.0f));
    // Starts at a value no check accepts, so that the 0 read back must have been written by the
    // call.
    float value = -1.0f;
    ASSERT_TRUE(eq.module->getParameterValue(mid, value));
    EXPECT_EQ(value, 0.0f);
    const double after = test::rms(eq.effect(input), 8192, 8192);
    EXPECT_LT(after, before * 0.5);

    // The size of the list is the first id outside it. Set and get refuse with the same text.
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
        // The inner scope closes the plug-in before the captured text is read, so complaints made
        // while closing count too.
        LoadedVST reverb(debianPlugin("MaFreeverb-vst.so"), "MaFreeverb");
        ASSERT_TRUE(reverb.loaded) << test::takeLastError();
        reverb.module->start();
        const std::vector<float> input = tone(440.0, 2048, 8192);
        reverb.effect(input);
        // The module now has 256-frame blocks while effect goes on handing it 512, so the second
        // pass also covers rendering a block in parts after a change of settings.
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
    test::ScopedLog log;
    test::ScratchDir dir;
    const std::string notALibrary = dir.path() + "/NotALibrary.so";
    std::ofstream(notALibrary) << "not a library";
    const std::string noEntry = test::installTestVST(dir.path(), "NoEntry.so", test::TestVSTEntry::None);
    // The words after the dash in a file's name tell the test plug-in how to behave, here to
    // answer a null effect. The same copy mechanism serves the later tests, with numbers attached
    // where a count is wanted.
    const std::string nullEffect = test::installTestVST(dir.path(), "Null-nulleffect.so");
    const std::string badMagic = test::installTestVST(dir.path(), "Bad-badmagic.so");
    const std::string noDispatcher = test::installTestVST(dir.path(), "Bare-nodispatcher.so");
    const std::string throwingEntry = test::installTestVST(dir.path(), "Thrown-throwentry.so");
    const std::string tooWide = test::installTestVST(dir.path(), "Wide-outputs300.so");
    const std::string plainFile = dir.path() + "/readme.txt";
    std::ofstream(plainFile) << "text";

    // Each path with the text its failure must leave. Four different faults of the entry point
    // share one text, so the log is needed to tell a throwing entry point from a null effect.
    const std::pair<std::string, std::string> cases[] = {
        {dir.path() + "/Missing.so", "Can't find plugin: " + dir.path() + "/Missing.so"},
        {plainFile, "Bundle could not be loaded"},
        {notALibrary, "Bundle executable could not be loaded"},
        {noEntry, "No entry point found"},
        {nullEffect, "No effect or failed to identify as a VST"},
        {badMagic, "No effect or failed to identify as a VST"},
        {noDispatcher, "No effect or failed to identify as a VST"},
        {throwingEntry, "No effect or failed to identify as a VST"},
        {tooWide, "Plug-in reports an unusable number of channels"},
    };
    for (const auto& [path, text] : cases) {
        // Reading the last error also clears it, so a text left by the previous case cannot pass
        // for this one's.
        test::takeLastError();
        LoadedVST plugin(path);
        EXPECT_FALSE(plugin.loaded) << path;
        EXPECT_EQ(test::takeLastError(), text) << path;
    }
    // The last error is the one of a null effect; the log says what the entry point threw.
    EXPECT_TRUE(log.contains('E', "VST: the entry point of " + throwingEntry +
                                      " threw: test plug-in fault in its entry point"));
}

TEST(VSTModuleTestPlugin, EffectAppliesItsGainAndAnswersVendorRequests)
{
    test::ScratchDir dir;
    LoadedVST gain(test::installTestVST(dir.path(), "Gain-effect-id2001.so"), "Gain");
    ASSERT_TRUE(gain.loaded) << test::takeLastError();
    gain.module->start();
    const std::vector<float> input(kBlock, 0.25f);
    // At its initial setting the plug-in passes 0.25 through unchanged. With parameter 0 at 1 it
    // doubles it, so the new value has to have reached the plug-in before the next block.
    EXPECT_FLOAT_EQ(gain.effect(input)[100], 0.25f);
    ASSERT_TRUE(gain.module->setParameterValue(0, 1.0f));
    EXPECT_FLOAT_EQ(gain.effect(input)[100], 0.5f);
}

TEST(VSTModuleTestPlugin, ReadyPluginsAreAnsweredFromTheirModule)
{
    test::ScratchDir dir;
    const std::string path = test::installTestVST(dir.path(), "Sweep-callbacks-synth-id2002.so");
    // The rate, block size and id all differ from the defaults, so an answer that comes from this
    // module can be told from a fallback.
    LoadedVST plugin(path, "Sweep", 48000, 128, "1234");
    ASSERT_TRUE(plugin.loaded) << test::takeLastError();

    // RTLD_NOLOAD opens nothing new: it gives a handle only if the module has this very file
    // mapped, so the queries read the copy being hosted. The handle counts as a reference and
    // keeps the library mapped until the dlclose at the end.
    void* library = ::dlopen(path.c_str(), RTLD_NOW | RTLD_NOLOAD);
    ASSERT_NE(library, nullptr);
    auto query = reinterpret_cast<testvst::SweepQuery>(::dlsym(library, testvst::kSweepQueryName));
    ASSERT_NE(query, nullptr);

    // Inside the entry point the plug-in is not ready and is told its own id.
    const testvst::TestVSTSweep* atEntry = query(testvst::kSweepAtEntry);
    ASSERT_NE(atEntry, nullptr);
    EXPECT_FALSE(atEntry->wasReady);
    EXPECT_EQ(atEntry->answers[audioMasterCurrentId], 1234);
    // While the entry point runs the host answers with 44100 and 256 and not with this module's
    // 48000 and 128. The id is the one answer that is already the module's own.
    EXPECT_EQ(atEntry->answers[audioMasterGetSampleRate], 44100);
    EXPECT_EQ(atEntry->answers[audioMasterGetBlockSize], 256);

    // During effOpen it is ready; its time information does not exist yet.
    const testvst::TestVSTSweep* atOpen = query(testvst::kSweepAtOpen);
    EXPECT_TRUE(atOpen->wasReady);
    EXPECT_EQ(atOpen->answers[audioMasterGetTime], 0);
    EXPECT_EQ(atOpen->answers[audioMasterGetSampleRate], 48000);

    // This request makes the plug-in go through the host callbacks again, now from a fully set-up
    // module, and keep the answers for the query.
    plugin.module->callVendorSpecific(testvst::kSweepVendorIndex, 0, nullptr, 0.0f);
    const testvst::TestVSTSweep* ready = query(testvst::kSweepOnRequest);
    ASSERT_TRUE(ready->wasReady);
    EXPECT_EQ(ready->answers[audioMasterVersion], 2400);
    EXPECT_EQ(ready->answers[audioMasterCurrentId], 1234);
    EXPECT_EQ(ready->answers[audioMasterWantMidi], 1);
    EXPECT_NE(ready->answers[audioMasterGetTime], 0);
    // The tempo is answered in ten-thousandths of a beat per minute: 120 * 10000 = 1200000 before
    // any sync information has come.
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
    // Opcodes that need a pointer have to answer 0 when the plug-in passes none.
    for (VstIntPtr answer : ready->nullPtrAnswers)
        EXPECT_EQ(answer, 0);
    // This answer is an address passed as an integer. It is the folder the plug-in was loaded
    // from, without the file name.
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
    // 97.5 * 10000 = 975000. The query is made again after the new sweep, since the answers are
    // those of the latest request.
    EXPECT_EQ(query(testvst::kSweepOnRequest)->answers[audioMasterTempoAt], 975000);

    // Rendering offline, the plug-in is told the offline process level.
    DSPInfo offline(48000, 128);
    offline._offline = true;
    plugin.module->setDSPInfo(&offline);
    plugin.module->callVendorSpecific(testvst::kSweepVendorIndex, 0, nullptr, 0.0f);
    EXPECT_EQ(query(testvst::kSweepOnRequest)->answers[audioMasterGetCurrentProcessLevel], kVstProcessLevelOffline);
    // Closes the module while both the local offline settings and the library handle still exist.
    // Left to the end of the scope, offline would be destroyed before the module that was given
    // it.
    plugin.module.reset();
    ::dlclose(library);
}

TEST(VSTModuleTestPlugin, TimeInfoFollowsTheTransport)
{
    test::ScratchDir dir;
    LoadedVST plugin(test::installTestVST(dir.path(), "Clock-effect.so"));
    ASSERT_TRUE(plugin.loaded);
    OVSyncInfo sync{};
    sync.ppqPos = 3.5;
    sync.tempo = 120.0;
    sync.barStartPos = 4.0;
    sync.timeSigNumerator = 4;
    sync.timeSigDenominator = 4;
    sync.playing = 1;
    plugin.module->setSyncInfo(&sync, 1000.0);
    ASSERT_NE(plugin.timeInfo(), nullptr);
    // At 120 beats per minute a quarter note lasts 22050 samples. From position 3.5 to 4 there is
    // half of one left, hence 11025.
    EXPECT_EQ(plugin.timeInfo()->samplesToNextClock, 11025);
    EXPECT_EQ(plugin.timeInfo()->samplePos, 1000.0);
    // The flags are compared whole, so a stray bit fails as well. Among other things, the first
    // information set must not be marked as a change of the transport.
    EXPECT_EQ(plugin.timeInfo()->flags, 0x3F00 | kVstTransportPlaying);

    // A new tempo alone marks the transport as changed, though transportChanged is 0. The mark
    // lasts for one call: the next one with the same tempo clears it.
    sync.tempo = 121.0;
    plugin.module->setSyncInfo(&sync, 1512.0);
    EXPECT_EQ(plugin.timeInfo()->flags & kVstTransportChanged, kVstTransportChanged);
    plugin.module->setSyncInfo(&sync, 2024.0);
    EXPECT_EQ(plugin.timeInfo()->flags & kVstTransportChanged, 0);
    // Here the host states the change itself, with the tempo as before, and the flag for an active
    // cycle has to appear next to it.
    sync.transportChanged = 1;
    sync.cycleActive = 1;
    plugin.module->setSyncInfo(&sync, 2536.0);
    EXPECT_EQ(plugin.timeInfo()->flags & (kVstTransportChanged | kVstTransportCycleActive),
              kVstTransportChanged | kVstTransportCycleActive);
}

// The block's system time is the clock's at the plug-in's first ask in the
// block (plug-ins that never ask cost no reading), the same for later asks.
TEST(VSTModuleTestPlugin, TimeInfoReadsTheClockAtTheFirstAskOfABlock)
{
    test::ScratchDir dir;
    LoadedVST plugin(test::installTestVST(dir.path(), "Clock-effect.so"));
    ASSERT_TRUE(plugin.loaded);
    // The same clock the module is expected to use, scaled from seconds to nanoseconds so that the
    // values can be compared directly.
    auto nanosNow = [] {
        double seconds = 0.0;
        getTimefromCPU(seconds);
        return seconds * 1e9;
    };
    OVSyncInfo sync{};
    sync.tempo = 120.0;
    sync.timeSigNumerator = 4;
    sync.timeSigDenominator = 4;
    // Two blocks, as the second has to take a new reading and not keep that of the first.
    for (double position : {0.0, 512.0}) {
        plugin.module->setSyncInfo(&sync, position);
        // Separates setting the information from the first ask. A time taken already in
        // setSyncInfo would lie about two milliseconds before the lower bound.
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
        const double before = nanosNow();
        ASSERT_NE(plugin.timeInfo(), nullptr);
        // The value is copied out, since timeInfo answers a pointer and a later ask could change
        // what it points to.
        const double asked = plugin.timeInfo()->nanoSeconds;
        const double after = nanosNow();
        EXPECT_GE(asked, before);
        EXPECT_LE(asked, after);
        EXPECT_NE(plugin.timeInfo()->flags & kVstNanosValid, 0);
        // Lets the clock move on, so that equal values afterwards prove a kept reading and not two
        // readings close together.
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
        EXPECT_EQ(plugin.timeInfo()->nanoSeconds, asked);
    }
}

TEST(VSTModuleTestPlugin, LatencyIsReportedAndTheListHasTheAcceptedParameters)
{
    test::ScratchDir dir;
    LoadedVST plugin(test::installTestVST(dir.path(), "Late-effect-latency128.so"));
    ASSERT_TRUE(plugin.loaded);
    EXPECT_EQ(plugin.module->getLatency(), 128u);
    // The entry at 7 is there beforehand and has to survive: listPresets adds to the caller's map
    // and does not clear it.
    std::map<int, std::string> presets{{7, "kept"}};
    plugin.module->listPresets(presets);
    EXPECT_EQ(presets, (std::map<int, std::string>{{0, "Init"}, {1, "Bright"}, {2, "Dark"}, {7, "kept"}}));
    int current = -1;
    ASSERT_TRUE(plugin.module->getCurrentPreset(current));
    EXPECT_EQ(current, 0);
    EXPECT_TRUE(plugin.module->setCurrentPreset(2));
    ASSERT_TRUE(plugin.module->getCurrentPreset(current));
    EXPECT_EQ(current, 2);
    // Programs 0 to 2 exist, so 3 is the first index outside, and -1 covers the other end.
    EXPECT_FALSE(plugin.module->setCurrentPreset(3));
    EXPECT_FALSE(plugin.module->setCurrentPreset(-1));
}

// A shell's module becomes the identity its id names, negative ones included.
TEST(VSTModuleTestPlugin, AShellBecomesTheSubPluginItsModuleStandsFor)
{
    test::ScratchDir dir;
    const std::string path = test::installTestVST(dir.path(), "Rack-shell.so");
    // The id travels as decimal text in the module's first argument, and -5 shows that its sign is
    // kept.
    for (const VstInt32 id : {200, -5}) {
        LoadedVST plugin(path, "Sub", 44100, static_cast<int>(kBlock), std::to_string(id));
        ASSERT_TRUE(plugin.loaded) << id;
        EXPECT_EQ(plugin.module->getEffect()->uniqueID, id);
    }
}

TEST(VSTModuleTestPlugin, APluginWithoutProgramsHasNoPresets)
{
    test::ScratchDir dir;
    LoadedVST plugin(test::installTestVST(dir.path(), "Bare-effect-noprograms.so"));
    ASSERT_TRUE(plugin.loaded);
    std::map<int, std::string> presets;
    plugin.module->listPresets(presets);
    EXPECT_TRUE(presets.empty());
    // The -1 must still be there after the refusal: a failed call leaves the caller's variable
    // unwritten.
    int current = -1;
    EXPECT_FALSE(plugin.module->getCurrentPreset(current));
    EXPECT_EQ(test::takeLastError(), "No presets");
    EXPECT_EQ(current, -1);
    EXPECT_FALSE(plugin.module->setCurrentPreset(1));
}

}  // namespace
}  // namespace orvane

namespace orvane {

// Gives the tests the channel counts the module works with. These stay at their old values between
// a plug-in's request for an IO change and the GUI idle that applies it, which is what the IO
// tests observe. It stands outside the unnamed namespace, where it would be a separate type in
// each source file.
class VSTModuleTestAccess {
public:
    static int inputs(const VSTModule& module) { return module._numInputs; }
    static int outputs(const VSTModule& module) { return module._numOutputs; }
};

namespace {

// The dispatcher opcodes a copy of the test plug-in received so far.
std::vector<VstInt32> journalOf(const std::string& path)
{
    // Works only while the copy is loaded, and gives an empty journal otherwise. Two modules on
    // the same path share one library and so one journal.
    void* library = ::dlopen(path.c_str(), RTLD_NOW | RTLD_NOLOAD);
    if (library == nullptr)
        return {};
    auto query = reinterpret_cast<testvst::JournalQuery>(::dlsym(library, testvst::kJournalQueryName));
    size_t count = 0;
    const VstInt32* entries = query ? query(&count) : nullptr;
    // Copied before dlclose, because the entries are stored in the library. Without a query the
    // range is empty.
    std::vector<VstInt32> journal(entries, entries + count);
    ::dlclose(library);
    return journal;
}

size_t countOf(const std::vector<VstInt32>& journal, VstInt32 opcode)
{
    return static_cast<size_t>(std::count(journal.begin(), journal.end(), opcode));
}

// Whether wanted appears in journal in this order (other opcodes between).
bool inOrder(const std::vector<VstInt32>& journal, const std::vector<VstInt32>& wanted, size_t from = 0)
{
    // One pass is enough: next moves on at the first entry that matches. An opcode wanted twice
    // needs two separate entries, so the two effMainsChanged in the set-up order cannot both be
    // met by one.
    size_t next = 0;
    for (size_t i = from; i < journal.size() && next < wanted.size(); ++i)
        if (journal[i] == wanted[next])
            ++next;
    return next == wanted.size();
}

// Gives each test a folder of its own, so its copies of the plug-in are separate files with their
// own journals and counters.
class TestPluginPlaying : public ::testing::Test {
protected:
    std::string install(const std::string& name) { return test::installTestVST(dir.path(), name + ".so"); }
    test::ScratchDir dir;
};

TEST_F(TestPluginPlaying, SetUpAndDSPChangesFollowThePluginsOrder)
{
    const std::string path = install("Order-effect");
    LoadedVST plugin(path);
    ASSERT_TRUE(plugin.loaded);
    std::vector<VstInt32> journal = journalOf(path);
    EXPECT_TRUE(inOrder(journal, {effGetVstVersion, effOpen, effSetSampleRate, effSetBlockSize, effMainsChanged,
                                  effMainsChanged, effGetInputProperties, effGetOutputProperties}));
    // inOrder lets other opcodes come in between and before, so the very first one needs its own
    // check.
    EXPECT_EQ(journal.front(), effGetVstVersion);

    plugin.module->start();
    // The length of the journal so far. What comes after it is compared as a whole, so an extra or
    // repeated call fails too, unlike with inOrder.
    size_t mark = journalOf(path).size();
    plugin.module->setDSPInfo(plugin.context.resetDSPInfo(48000, 256));
    journal = journalOf(path);
    // The plug-in has to be suspended before its rate and block size change and resumed after
    // them, in this order.
    EXPECT_EQ(std::vector<VstInt32>(journal.begin() + static_cast<long>(mark), journal.end()),
              (std::vector<VstInt32>{effMainsChanged, effSetSampleRate, effSetBlockSize, effMainsChanged}));

    plugin.module->stop();
    mark = journalOf(path).size();
    // The journal is read once more after the module is gone, which needs the library to be still
    // mapped. journalOf would find nothing otherwise, and mark would lie beyond the end.
    plugin.module.reset();
    journal = journalOf(path);
    // Suspended once by stop; the close does not suspend it again.
    EXPECT_EQ(std::vector<VstInt32>(journal.begin() + static_cast<long>(mark), journal.end()),
              (std::vector<VstInt32>{effClose}));
}

// Counts up to their limits load; beyond them, or a fault that leaves the
// set-up, the load fails with a text, and the plug-in opened is closed again.
TEST_F(TestPluginPlaying, CountsBeyondTheirLimitsAndFaultsInTheSetUpFailTheLoad)
{
    struct Case {
        const char* name;
        std::string error;  // empty: it loads
        std::string line;   // the E line of a refusal
    };
    // The limits are inclusive: 256 channels, 65536 parameters and 65536 programs load, and one
    // more fails. The counts of two billion must be refused by the number alone, before anything
    // is sized by it.
    const Case cases[] = {
        {"Wide-effect-outputs256-inputs256", "", ""},
        {"Wider-effect-inputs257", "Plug-in reports an unusable number of channels",
         "VST: Wider-effect-inputs257 reports 257 inputs and 2 outputs"},
        {"Many-effect-params65536", "", ""},
        {"More-effect-params65537", "Plug-in reports an unusable number of parameters",
         "VST: More-effect-params65537 reports 65537 parameters; at most 65536 can be hosted"},
        {"Absurd-effect-params2000000000", "Plug-in reports an unusable number of parameters",
         "VST: Absurd-effect-params2000000000 reports 2000000000 parameters; at most 65536 can be hosted"},
        {"Lots-effect-programs65536", "", ""},
        {"Beyond-effect-programs65537", "Plug-in reports an unusable number of programs",
         "VST: Beyond-effect-programs65537 reports 65537 programs; at most 65536 can be hosted"},
        {"Endless-effect-programs2000000000", "Plug-in reports an unusable number of programs",
         "VST: Endless-effect-programs2000000000 reports 2000000000 programs; at most 65536 can be hosted"},
        // Restoring the current program after reading the names throws.
        {"Restore-effect-throwop2", "Plug-in failed while loading: std::exception",
         "VST: Restore-effect-throwop2: Plug-in failed while loading: std::exception"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        test::ScopedLog log;
        test::takeLastError();
        const std::string path = install(c.name);
        // The case name is also the module's name, because the expected log lines contain it.
        LoadedVST plugin(path, c.name);
        EXPECT_EQ(plugin.loaded, c.error.empty());
        EXPECT_EQ(test::takeLastError(), c.error);
        if (c.error.empty())
            continue;
        EXPECT_TRUE(log.contains('E', c.line));
        // A refused module must not keep a pointer to the closed effect, and its parameter list
        // has to be empty rather than half read.
        EXPECT_EQ(plugin.module->getEffect(), nullptr);
        const std::vector<VstInt32> journal = journalOf(path);
        ASSERT_FALSE(journal.empty());
        EXPECT_EQ(journal.back(), effClose);
        std::vector<ModuleParameter> parameters;
        plugin.module->listParameters(parameters);
        EXPECT_TRUE(parameters.empty());
    }
}

TEST_F(TestPluginPlaying, OutputsMixIntoTheStereoPairAndAMonoEffectHearsTheLeft)
{
    struct Case {
        const char* name;
        float left, right;
    };
    // The sine voice is 0.25 on every output: even outputs add into the left
    // channel, odd ones into the right; a single output is heard on the left.
    for (const Case& c : {Case{"Quad-sine-outputs4", 0.5f, 0.5f}, Case{"Mono-sine-outputs1", 0.25f, 0.0f},
                          Case{"Stereo-sine", 0.25f, 0.25f}}) {
        LoadedVST plugin(install(c.name));
        ASSERT_TRUE(plugin.loaded) << c.name;
        plugin.module->start();
        // The right channel comes from a second render, as play returns one channel. It sends the
        // note again and starts where the first 20 blocks ended.
        std::vector<std::vector<MIDIEvent>> events{{note(0x90, 69, 100)}};
        EXPECT_NEAR(test::peak(plugin.play(20, events, 0), 0, 20 * kBlock), c.left, 1e-3) << c.name;
        std::vector<std::vector<MIDIEvent>> again{{note(0x90, 69, 100)}};
        EXPECT_NEAR(test::peak(plugin.play(20, again, 1), 0, 20 * kBlock), c.right, 1e-3) << c.name;
    }

    LoadedVST mono(install("MonoFx-effect-inputs1-outputs1"));
    ASSERT_TRUE(mono.loaded);
    // Different levels on the two sides show what the plug-in hears: 0.25 means the left alone,
    // where an average would give 0.375 and a sum 0.75.
    std::vector<float> inL(kBlock, 0.25f), inR(kBlock, 0.5f), outL(kBlock), outR(kBlock);
    float* in[2] = {inL.data(), inR.data()};
    float* out[2] = {outL.data(), outR.data()};
    mono.module->processStereo(in, out, kBlock, false);
    EXPECT_FLOAT_EQ(outL[10], 0.25f);
    EXPECT_FLOAT_EQ(outR[10], 0.0f);
}

// Twins of each plug-in: one adds into a cleared pair, the other writes over a
// pair of stale samples. Every bit must agree, the +0 that adding a -0 into a
// cleared pair gives included, for short outputs, several outputs per side, a
// block longer than the buffers and a plug-in that faults.
TEST_F(TestPluginPlaying, WritingOverThePairGivesWhatAClearedPairGets)
{
    // A full block, a short one, one of 2 * 512 + 5 = 1029 frames that has to be split, and a full
    // one again to show that the split left nothing behind.
    const unsigned frames[] = {kBlock, 37, 2 * kBlock + 5, kBlock};
    std::vector<float> input(3 * kBlock);
    // Goes through -0, +0 and a sine value in turn. The -0 samples are the ones where writing and
    // adding differ: 0 + -0 gives +0, while a plain copy would keep the sign.
    for (size_t i = 0; i < input.size(); ++i)
        input[i] = i % 3 == 0 ? -0.0f : (i % 3 == 1 ? 0.0f : std::sin(0.01f * static_cast<float>(i)));
    for (const char* name : {"Pair-effect", "PairMono-effect-inputs1-outputs1", "PairThree-sine-outputs3",
                             "PairNone-effect-outputs0", "PairThrow-effect-throwprocess"}) {
        const std::string path = install(name);
        // Two modules on one path, so both run the same code with separate effects. They get the
        // same blocks in the same order, which keeps their states in step.
        LoadedVST cleared(path), written(path);
        ASSERT_TRUE(cleared.loaded && written.loaded) << name;
        cleared.module->start();
        written.module->start();
        const bool instrument = std::string(name).find("sine") != std::string::npos;
        for (size_t b = 0; b < std::size(frames); ++b) {
            const unsigned n = frames[b];
            // The right input is the left one reversed, so swapped channels would not go
            // unnoticed.
            std::vector<float> inR(input.rbegin(), input.rend());
            float* in[2] = {input.data(), inR.data()};
            // The stale values are large on purpose: anything of them left in the output, or added
            // to it, fails the comparison.
            std::vector<float> clearL(n, 0.0f), clearR(n, 0.0f), overL(n, -7.0f), overR(n, 1e30f);
            float* clearOut[2] = {clearL.data(), clearR.data()};
            float* overOut[2] = {overL.data(), overR.data()};
            if (instrument) {
                // Each call gets its own list with equal events, as the calls take a list that
                // they may change.
                std::vector<MIDIEvent> first{note(0x90, 69, 100)}, second = first;
                cleared.module->processMIDIStereo(first, nullptr, clearOut, n, false);
                written.module->processMIDIStereoReplacing(second, nullptr, overOut, n);
            } else {
                cleared.module->processStereo(in, clearOut, n, false);
                written.module->processStereoReplacing(in, overOut, n);
            }
            for (unsigned i = 0; i < n; ++i) {
                // Compared as bits, since == takes -0 and +0 for equal and would miss the very
                // difference looked for.
                ASSERT_EQ(std::bit_cast<uint32_t>(overL[i]), std::bit_cast<uint32_t>(clearL[i])) << name << " " << i;
                ASSERT_EQ(std::bit_cast<uint32_t>(overR[i]), std::bit_cast<uint32_t>(clearR[i])) << name << " " << i;
            }
        }
    }
}

TEST_F(TestPluginPlaying, EventsAreSentOnlyWithEventsUnlessTheWorkaroundAsks)
{
    const std::string plain = install("Plain-sine");
    const std::string absynth = install("Workaround-sine");
    LoadedVST normal(plain, "Sine");
    // Both files are sine plug-ins. The name handed to this module is what asks for the
    // workaround.
    LoadedVST workaround(absynth, "Absynth 2.5");
    ASSERT_TRUE(normal.loaded);
    ASSERT_TRUE(workaround.loaded);
    // The counts before playing are the baseline, so events sent while loading, if any, do not
    // disturb the result.
    const size_t normalBefore = countOf(journalOf(plain), effProcessEvents);
    const size_t workaroundBefore = countOf(journalOf(absynth), effProcessEvents);
    normal.play(4);
    workaround.play(4);
    EXPECT_EQ(countOf(journalOf(plain), effProcessEvents), normalBefore);
    // Four blocks without a single event still give four calls here, and none for the plain module
    // above.
    EXPECT_EQ(countOf(journalOf(absynth), effProcessEvents), workaroundBefore + 4);
}

TEST_F(TestPluginPlaying, MoreEventsThanTheListHoldsAreCappedWithOneLine)
{
    test::ScopedLog log;
    LoadedVST plugin(install("Busy-sine"));
    ASSERT_TRUE(plugin.loaded);
    // Both blocks go over the limit by 100 events, yet one line is expected in total, so the
    // message is tied to the module and not to the block.
    std::vector<std::vector<MIDIEvent>> flood(2, std::vector<MIDIEvent>(VSTModule::kMaxEvents + 100, note(0xB0, 1, 1)));
    plugin.play(2, flood);
    size_t lines = 0;
    for (const std::string& line : log.messages('E'))
        lines += line.find("events in one block") != std::string::npos ? 1 : 0;
    EXPECT_EQ(lines, 1u);
}

TEST_F(TestPluginPlaying, AnInstrumentThatThrowsIsSilentForGood)
{
    test::ScopedLog log;
    const std::string path = install("Faulty-sine-throwprocess");
    LoadedVST plugin(path, "Faulty");
    ASSERT_TRUE(plugin.loaded);
    plugin.module->setSlotID(3);
    // The first block makes the plug-in throw. The second brings another note that must no longer
    // reach it, and the third has no events.
    std::vector<std::vector<MIDIEvent>> events{{note(0x90, 69, 100)}, {note(0x90, 70, 100)}, {}};
    const std::vector<float> out = plugin.play(3, events);
    EXPECT_EQ(test::peak(out, 0, out.size()), 0.0f);
    EXPECT_TRUE(plugin.module->isBypassed());
    size_t lines = 0;
    for (const std::string& line : log.messages('I'))
        lines += line == "VST: Faultycaused a test plug-in fault in process and will be set to bypass!!" ? 1 : 0;
    EXPECT_EQ(lines, 1u);
    // One engine event for the whole run, though three blocks were rendered: later blocks are
    // bypassed without being reported again.
    const auto events2 = plugin.context.events();
    ASSERT_EQ(events2.size(), 1u);
    EXPECT_EQ(events2[0].eventType, kEngineEventTypePluginBypassed);
    // No bus was set, so the event carries -1. The slot is the one given above, which lets the
    // engine find the plug-in.
    EXPECT_EQ(events2[0].bypassed.busID, -1);
    EXPECT_EQ(events2[0].bypassed.slotID, 3);
    // Events of the first block only reached it; later blocks send none.
    EXPECT_EQ(countOf(journalOf(path), effProcessEvents), 1u);
}

TEST_F(TestPluginPlaying, AnEffectThatThrowsPassesItsInputThrough)
{
    LoadedVST plugin(install("FaultyFx-effect-throwprocess"));
    ASSERT_TRUE(plugin.loaded);
    plugin.module->setBusID(10000);
    plugin.module->setSlotID(1);
    const std::vector<float> input(3 * kBlock, 0.25f);
    const std::vector<float> out = plugin.effect(input);
    EXPECT_EQ(test::peak(out, 0, kBlock), 0.0f);  // the faulting block adds nothing
    // From the second block on the module is bypassed, and an effect then passes its input on,
    // where an instrument stays silent.
    EXPECT_FLOAT_EQ(out[kBlock + 5], 0.25f);
    EXPECT_FLOAT_EQ(out[2 * kBlock + 5], 0.25f);
    const auto events = plugin.context.events();
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].bypassed.busID, 10000);
    EXPECT_EQ(events[0].bypassed.slotID, 1);
}

TEST_F(TestPluginPlaying, AnIOChangeSuspendsRenderingUntilTheNextGUIIdle)
{
    LoadedVST plugin(install("Changing-sine"));
    ASSERT_TRUE(plugin.loaded);
    plugin.module->start();
    EXPECT_EQ(VSTModuleTestAccess::inputs(*plugin.module), 0);
    // The plug-in now reports two inputs, but the module goes on with its old count until the GUI
    // idle. Changing the buffers right here could pull them away from a running render.
    plugin.module->callVendorSpecific(testvst::kIOChangeVendorIndex, 2, nullptr, 0.0f);

    EXPECT_EQ(plugin.renderBlock({note(0x90, 69, 100)}, 7.0f)[100], 7.0f);  // untouched while the change is pending

    plugin.module->guiIdle(0.0);
    EXPECT_EQ(VSTModuleTestAccess::inputs(*plugin.module), 2);
    EXPECT_EQ(VSTModuleTestAccess::outputs(*plugin.module), 2);
    // This block has no events, and the one note was given with the skipped block. Sound is
    // expected all the same.
    EXPECT_GT(test::peak(plugin.renderBlock({}), 0, kBlock), 0.2f);
}

TEST_F(TestPluginPlaying, AnIOChangeToUnusableCountsKeepsThePluginSilentUntilItReportsUsableOnes)
{
    test::ScopedLog log;
    LoadedVST plugin(install("Changing-sine"));
    ASSERT_TRUE(plugin.loaded);
    plugin.module->start();

    // Outputs first, while the inputs still match: the module asks no pin while either is unusable.
    const std::pair<VstInt32, int> changes[] = {{testvst::kOutputsChangeVendorIndex, INT32_MAX},
                                                {testvst::kOutputsChangeVendorIndex, -1},
                                                {testvst::kIOChangeVendorIndex, -1},
                                                {testvst::kIOChangeVendorIndex, 257},
                                                {testvst::kIOChangeVendorIndex, INT32_MAX}};
    // After each change the module has to keep its last usable count, 0 inputs, and must not touch
    // the outputs. Both the plug-in's silence and the untouched 7 depend on the idle refusing the
    // new counts.
    for (const auto& [request, count] : changes) {
        SCOPED_TRACE(count);
        plugin.module->callVendorSpecific(request, count, nullptr, 0.0f);
        plugin.module->guiIdle(0.0);
        EXPECT_EQ(VSTModuleTestAccess::inputs(*plugin.module), 0);
        EXPECT_EQ(plugin.renderBlock({note(0x90, 69, 100)}, 7.0f)[100], 7.0f);  // not rendered
    }
    size_t lines = 0;
    for (const std::string& line : log.messages('E'))
        lines += line.find("after an IO change; it stays silent") != std::string::npos ? 1 : 0;
    // One line for each of the five changes. They all have to fit into the number of lines that
    // the log bound lets through at first, so a lower bound would break this count.
    EXPECT_EQ(lines, 5u);

    // Back at the counts it had, the plug-in renders again.
    plugin.module->callVendorSpecific(testvst::kIOChangeVendorIndex, 0, nullptr, 0.0f);
    // Both counts have to be usable again before the idle. Restoring one alone would leave the
    // plug-in silent.
    plugin.module->callVendorSpecific(testvst::kOutputsChangeVendorIndex, 2, nullptr, 0.0f);
    plugin.module->guiIdle(0.0);
    EXPECT_GT(test::peak(plugin.renderBlock({}), 0, kBlock), 0.2f);

    // An ordinary change afterwards shows that the refused ones left nothing pending that would
    // block it.
    plugin.module->callVendorSpecific(testvst::kIOChangeVendorIndex, 2, nullptr, 0.0f);
    plugin.module->guiIdle(0.0);
    EXPECT_EQ(VSTModuleTestAccess::inputs(*plugin.module), 2);
    EXPECT_GT(test::peak(plugin.renderBlock({}), 0, kBlock), 0.2f);
}

// A render still inside the plug-in when the GUI idle comes to apply an IO
// change keeps the change for a later idle: the idle returns, and the first
// idle after the plug-in came back applies it. A watchdog releases the plug-in
// only when the idle does not return, so that a fault fails instead of hanging.
TEST_F(TestPluginPlaying, AnIOChangeWaitsForARenderStillInsideThePlugin)
{
    const std::string path = install("Stuck-sine-hangprocess");
    LoadedVST plugin(path);
    ASSERT_TRUE(plugin.loaded);
    plugin.module->start();
    const std::string release = path + ".release";
    std::thread render([&] { plugin.renderBlock({note(0x90, 69, 100)}); });
    // The plug-in creates this file once it is inside its process call, so the change below is
    // certain to meet a running render.
    while (::access((path + ".hanging").c_str(), F_OK) != 0)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));

    std::mutex lock;
    std::condition_variable idleReturned;
    bool returned = false;
    std::thread watchdog([&] {
        std::unique_lock<std::mutex> guard(lock);
        // The predicate covers an idle that returns before the watchdog starts to wait, when the
        // notification alone would be missed. After 60 seconds the release file is written, so a
        // stuck idle ends in a failed check on the inputs.
        if (!idleReturned.wait_for(guard, std::chrono::seconds(60), [&] { return returned; }))
            std::ofstream(release) << "watchdog\n";
    });
    plugin.module->callVendorSpecific(testvst::kIOChangeVendorIndex, 2, nullptr, 0.0f);
    plugin.module->guiIdle(0.0);
    {
        std::lock_guard<std::mutex> guard(lock);
        // Set under the lock, so that the watchdog cannot test the flag and go to sleep between
        // the change and the notification.
        returned = true;
    }
    idleReturned.notify_one();
    watchdog.join();
    // The idle came back without applying the change, so the module still has its old count and
    // the buffers the render is using.
    EXPECT_EQ(VSTModuleTestAccess::inputs(*plugin.module), 0);  // kept while the render is inside

    std::ofstream(release) << "released\n";
    // The render has surely left the plug-in once its thread is joined. An idle before that could
    // find it still inside and put the change off again.
    render.join();
    plugin.module->guiIdle(0.0);
    EXPECT_EQ(VSTModuleTestAccess::inputs(*plugin.module), 2);
    EXPECT_GT(test::peak(plugin.renderBlock({}), 0, kBlock), 0.2f);
}

TEST_F(TestPluginPlaying, TailAnswersAtARestartFollowThePluginAndANegativeOneCountsAsNone)
{
    LoadedVST plugin(install("Tailed-effect-tail1000"));
    ASSERT_TRUE(plugin.loaded);
    EXPECT_EQ(plugin.module->getTail(), 1000u);
    // Each answer with the tail expected after a restart. Row by row the tail carries over: the
    // answer 1 leaves the 1000 from loading, 2500 replaces it, and -1 becomes 0 rather than a huge
    // unsigned number.
    const struct {
        int answer;
        unsigned tail;
    } restarts[] = {{1, 1000u}, {2500, 2500u}, {-1, 0u}};
    for (const auto& restart : restarts) {
        SCOPED_TRACE(restart.answer);
        plugin.module->callVendorSpecific(testvst::kTailVendorIndex, restart.answer, nullptr, 0.0f);
        // The request changes what the plug-in would answer, and start is what makes the module
        // ask for it again.
        plugin.module->start();
        EXPECT_EQ(plugin.module->getTail(), restart.tail);
        plugin.module->stop();
    }
}

TEST_F(TestPluginPlaying, IdleRequestsRunUntilThePluginDeclines)
{
    const std::string path = install("Idler-effect-idle3");
    LoadedVST plugin(path);
    ASSERT_TRUE(plugin.loaded);
    plugin.module->nonGUIIdle();
    // Without a request from the plug-in the idle call passes it by.
    EXPECT_EQ(countOf(journalOf(path), effIdle), 0u);
    plugin.module->callVendorSpecific(testvst::kNeedIdleVendorIndex, 0, nullptr, 0.0f);
    for (int i = 0; i < 6; ++i)
        plugin.module->nonGUIIdle();
    // Of the six idles three reach the plug-in. Its third answer says that no more are needed, and
    // the module stops asking.
    EXPECT_EQ(countOf(journalOf(path), effIdle), 3u);
}

// How often a copy of the test plug-in received an opcode so far.
size_t opcodeCountOf(const std::string& path, VstInt32 opcode)
{
    void* library = ::dlopen(path.c_str(), RTLD_NOW | RTLD_NOLOAD);
    if (library == nullptr)
        return 0;
    auto query = reinterpret_cast<testvst::OpcodeCountQuery>(::dlsym(library, testvst::kOpcodeCountQueryName));
    const size_t count = query ? query(opcode) : 0;
    ::dlclose(library);
    return count;
}

// Searches by the plug-in's own index, because the position in the list shifts when parameters are
// left out. A parameter that is not listed gives an empty name.
std::string parameterNameAt(VSTModule& module, uint32_t nativeIndex)
{
    std::vector<ModuleParameter> parameters;
    module.listParameters(parameters);
    for (const ModuleParameter& parameter : parameters)
        if (parameter.nativeId == nativeIndex)
            return parameter.name;
    return {};
}

// Parameter names are read over the GUI idles, at most a budget at each, every
// idle going on where the last stopped: a renamed parameter far down the list
// is seen once the reading reaches it, and a count raised beyond the limit
// after loading is read only up to the limit.
TEST_F(TestPluginPlaying, ParameterNamesAreReadOverTheGUIIdlesWithinABudget)
{
    constexpr int kBudget = VSTModule::kParameterNamesPerIdle;
    // The idles one full pass takes. The total checked at the end needs the limit to be a whole
    // multiple of the budget.
    constexpr int kIdlesPerPass = VSTModule::kMaxParameters / kBudget;
    // The first case raises the count far beyond the limit after loading, and the second renames
    // the last of 65536 parameters, so both ends of the pass are covered.
    const struct {
        const char* name;
        VstIntPtr raisedCount;  // 0: as loaded
        int renamed;
    } cases[] = {{"Raising-effect", INT32_MAX, 1}, {"Many-effect-namedparams65536", 0, 65535}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = install(c.name);
        LoadedVST plugin(path);
        ASSERT_TRUE(plugin.loaded);
        if (c.raisedCount != 0)
            plugin.module->callVendorSpecific(testvst::kParamCountVendorIndex, static_cast<int>(c.raisedCount),
                                              nullptr, 0.0f);
        plugin.module->callVendorSpecific(testvst::kRenameVendorIndex, c.renamed, nullptr, 0.0f);
        // The division gives the part, counted from 0, and idles count from 1: parameter 1 is seen
        // at the first idle, and 65535 at the last.
        const int seenAt = c.renamed / kBudget + 1;  // the idle whose part holds the renamed one
        size_t read = 0;
        for (int idle = 1; idle <= kIdlesPerPass; ++idle) {
            // Loading reads names as well, so the count is taken as a difference around each idle.
            const size_t before = opcodeCountOf(path, effGetParamName);
            plugin.module->guiIdle(0.0);
            const size_t names = opcodeCountOf(path, effGetParamName) - before;
            EXPECT_LE(names, static_cast<size_t>(kBudget));
            read += names;
            // For a parameter in the first part this would be idle 0, which does not occur, so the
            // check before the rename is made in the second case alone.
            if (idle == seenAt - 1) {
                EXPECT_NE(parameterNameAt(*plugin.module, static_cast<uint32_t>(c.renamed)), "Renamed");
            } else if (idle == seenAt) {
                EXPECT_EQ(parameterNameAt(*plugin.module, static_cast<uint32_t>(c.renamed)), "Renamed");
            }
        }
        // Over a full pass exactly as many names are read as the limit allows: none twice, none
        // skipped, and none beyond it even with the raised count.
        EXPECT_EQ(read, static_cast<size_t>(VSTModule::kMaxParameters));
    }
}

TEST_F(TestPluginPlaying, RenamedParametersReachTheListAtTheNextGUIIdle)
{
    LoadedVST plugin(install("Renaming-effect"));
    ASSERT_TRUE(plugin.loaded);
    // The list still shows the old name right after the request. The module answers from names it
    // has read, not from the plug-in.
    plugin.module->callVendorSpecific(testvst::kRenameVendorIndex, 1, nullptr, 0.0f);
    std::vector<ModuleParameter> parameters;
    plugin.module->listParameters(parameters);
    EXPECT_EQ(parameters[1].name, "Mix");
    plugin.module->guiIdle(0.0);
    // Emptied so that the second look at index 1 sees what the second call delivered and nothing
    // of the first.
    parameters.clear();
    plugin.module->listParameters(parameters);
    EXPECT_EQ(parameters[1].name, "Renamed");
}

}  // namespace
}  // namespace orvane

namespace orvane {
namespace {

// Parameters with names hosts treat as placeholders are left out of the list,
// and so are non-automatable ones of a plug-in of VST 2.4 or later; ids run
// over the accepted parameters and map back to the plug-in's indexes.
TEST_F(TestPluginPlaying, PlaceholderParametersAreLeftOutAndIdsMapToIndexes)
{
    struct Case {
        const char* name;
        std::vector<std::pair<std::string, uint32_t>> expected;  // name, native index
    };
    // The same set of parameters under two reported versions. Index 5 cannot be automated: the
    // current plug-in loses it, while the one that reports version 0 keeps it.
    const Case cases[] = {
        {"Current-effect-skipparams", {{"Cutoff", 0}, {"Res", 2}}},
        {"Old-effect-skipparams-vst0", {{"Cutoff", 0}, {"Res", 2}, {"Drive", 5}}},
    };
    for (const Case& c : cases) {
        LoadedVST plugin(install(c.name));
        ASSERT_TRUE(plugin.loaded) << c.name;
        std::vector<ModuleParameter> parameters;
        plugin.module->listParameters(parameters);
        ASSERT_EQ(parameters.size(), c.expected.size()) << c.name;
        for (size_t i = 0; i < parameters.size(); ++i) {
            EXPECT_EQ(parameters[i].id, i) << c.name;
            EXPECT_EQ(parameters[i].name, c.expected[i].first) << c.name;
            EXPECT_EQ(parameters[i].nativeId, c.expected[i].second) << c.name;
        }
        // Id 1 is the plug-in's parameter 2.
        ASSERT_TRUE(plugin.module->setParameterValue(1, 0.25f));
        // getParameterVST takes the plug-in's index, not the list's id. Index 2 changed and index
        // 1 kept its 0.5, so the id was translated.
        EXPECT_FLOAT_EQ(plugin.module->getParameterVST(2), 0.25f);
        EXPECT_FLOAT_EQ(plugin.module->getParameterVST(1), 0.5f);
    }
}

// A plug-in that throws from a request is logged once per fault text and
// module; the request answers 0 and the module goes on.
TEST_F(TestPluginPlaying, EachFaultIsLoggedOncePerModule)
{
    test::ScopedLog log;
    const std::string path = install("Thrower-effect-throwopen");
    LoadedVST first(path, "First");
    LoadedVST second(path, "Second");
    ASSERT_TRUE(first.loaded);
    ASSERT_TRUE(second.loaded);
    // The last argument decides what becomes of a fault: with false it is swallowed and the answer
    // is 0, with true it is passed on to the caller.
    EXPECT_EQ(first.module->dispatchVST(effOpen, 0, 0, nullptr, 0.0f, false), 0);
    EXPECT_THROW(first.module->dispatchVST(effOpen, 0, 0, nullptr, 0.0f, true), std::exception);
    // Counts lines that begin with this text, as rfind with position 0 can match at the start
    // alone. What follows the prefix may vary.
    auto linesOf = [&](const std::string& name) {
        size_t lines = 0;
        for (const std::string& line : log.messages('I'))
            lines += line.rfind("VST: " + name + "crashed on effOpen with 0 0 0 0", 0) == 0 ? 1 : 0;
        return lines;
    };
    // The first module met the same fault three times, once while loading and twice above, and has
    // one line. The second has its own line, so the memory of logged faults is not shared between
    // modules.
    EXPECT_EQ(linesOf("First"), 1u);
    EXPECT_EQ(linesOf("Second"), 1u);
}

// An unknown host-callback opcode is logged once per module, and a module
// logs only so many different ones.
TEST_F(TestPluginPlaying, EachUnknownOpcodeIsLoggedOncePerModule)
{
    test::ScopedLog log;
    const std::string path = install("Asker-effect");
    std::vector<std::unique_ptr<LoadedVST>> plugins;
    for (const char* name : {"First", "Second"}) {
        plugins.push_back(std::make_unique<LoadedVST>(path, name));
        ASSERT_TRUE(plugins.back()->loaded) << name;
    }
    AEffect* first = plugins[0]->module->getEffect();
    // A thousand repeats of one opcode must give one line, and each call still answers 0.
    for (int i = 0; i < 1000; ++i)
        EXPECT_EQ(VSTModule::Master(first, 50, 0, 0, nullptr, 0.0f), 0);
    VSTModule::Master(plugins[1]->module->getEffect(), 50, 0, 0, nullptr, 0.0f);
    for (VstInt32 opcode = 1000; opcode < 2000; ++opcode)
        VSTModule::Master(first, opcode, 0, 0, nullptr, 0.0f);
    // Opcode 50 was logged before the limit was reached, so asking again must add neither a line
    // for it nor a second notice about the limit.
    VSTModule::Master(first, 50, 0, 0, nullptr, 0.0f);

    size_t fifty = 0, unknown = 0, notLogged = 0;
    for (const std::string& line : log.messages('E')) {
        fifty += line == "VST Opcode unknown:50" ? 1 : 0;
        unknown += line.rfind("VST Opcode unknown:", 0) == 0 ? 1 : 0;
        notLogged += line == "VST: 64 unknown opcodes logged for this plug-in; further ones are not" ? 1 : 0;
    }
    EXPECT_EQ(fifty, 2u);  // one per module
    // The first module logs 64: opcode 50 and then 1000 to 1062, which are 63 more. Opcode 1063 is
    // the first one left out. The second module adds its own line for 50, which makes kMaxLogged +
    // 1.
    EXPECT_EQ(unknown, UnknownOpcodeLog::kMaxLogged + 1);
    EXPECT_EQ(notLogged, 1u);
    EXPECT_TRUE(log.contains('E', "VST Opcode unknown:1062"));
    EXPECT_FALSE(log.contains('E', "VST Opcode unknown:1063"));
}

// The lines a plug-in's own calls drive are bounded per module: of a thousand
// calls that each change what the line reports, the first few are written
// (and one more, with a count, for each minute the calls took), while every
// call still takes effect.
TEST_F(TestPluginPlaying, LinesThePluginsCallsDriveAreBoundedWhileTheCallsTakeEffect)
{
    constexpr int kCalls = 1000;
    constexpr size_t kFirst = LogLineBound::kFirstLines;
    // Sends one of the test plug-in's vendor requests, by which a test makes the plug-in call its
    // host or change what it reports.
    auto ask = [](LoadedVST& plugin, VstInt32 request, int value) {
        plugin.module->callVendorSpecific(request, value, nullptr, 0.0f);
    };
    // One kind of line a plug-in can provoke. call runs a thousand times with its number, and
    // tookEffect then looks at the module or the plug-in, so that a bound which also dropped the
    // calls would be caught.
    struct Case {
        const char* name;
        char level;
        const char* text;
        size_t firstLines;
        std::function<void(LoadedVST&, int)> call;
        std::function<void(LoadedVST&, const std::string&)> tookEffect;  // after the last call
    };
    const Case cases[] = {
        {"Latent-effect", 'I', " IOChanged with latency: ", kFirst,
         [&](LoadedVST& p, int i) { ask(p, testvst::kLatencyVendorIndex, 100 + i); },
         [](LoadedVST& p, const std::string&) { EXPECT_EQ(p.module->getLatency(), 100u + kCalls - 1); }},
        {"Tailed-effect-tail1000", 'I', " IOChanged with tailSize: ", kFirst,
         [&](LoadedVST& p, int i) {
             ask(p, testvst::kTailVendorIndex, 2000 + i);
             // The request above changes the plug-in's tail without telling the host. This
             // callback makes the module read it and write the line.
             VSTModule::Master(p.module->getEffect(), audioMasterIOChanged, 0, 0, nullptr, 0.0f);
         },
         [](LoadedVST& p, const std::string&) { EXPECT_EQ(p.module->getTail(), 2000u + kCalls - 1); }},
        {"Flipping-effect", 'E', "Number of input channels changed??", kFirst,
         [&](LoadedVST& p, int i) { ask(p, testvst::kIOChangeVendorIndex, 3 + i % 2); },
         [](LoadedVST& p, const std::string&) {
             p.module->guiIdle(0.0);
             // The last call has i = 999, so the count is 3 + 999 % 2 = 4. Switching between 3 and
             // 4 makes each call a real change.
             EXPECT_EQ(VSTModuleTestAccess::inputs(*p.module), 3 + (kCalls - 1) % 2);
         }},
        {"Unusable-effect", 'E', "after an IO change; it stays silent", kFirst,
         [&](LoadedVST& p, int i) {
             // Runs from -1 down to -1000, so each count is unusable and differs from the one
             // before. The idle belongs to each call, because the refusal is logged there.
             ask(p, testvst::kIOChangeVendorIndex, -1 - i);
             p.module->guiIdle(0.0);
         },
         [&](LoadedVST& p, const std::string&) {
             // After a thousand refusals one usable count has to be enough to bring the module
             // back.
             ask(p, testvst::kIOChangeVendorIndex, 1);
             p.module->guiIdle(0.0);
             EXPECT_EQ(VSTModuleTestAccess::inputs(*p.module), 1);
         }},
        {"Idler-effect-idle1", 'I', "needs fxIdle from now on", kFirst,
         [&](LoadedVST& p, int) {
             ask(p, testvst::kNeedIdleVendorIndex, 0);
             // Ends the request made just before, so that the next call is a new request with its
             // own line and not a repeat of one still open.
             p.module->nonGUIIdle();  // answered 0: no more idle needed
         },
         [](LoadedVST&, const std::string& path) {
             EXPECT_EQ(opcodeCountOf(path, effIdle), static_cast<size_t>(kCalls));
         }},
        {"Thrower-effect-throwop50", 'I', "crashed on effVendorSpecific", VSTModule::kMaxFaultTexts + kFirst,
         [](LoadedVST& p, int i) { EXPECT_EQ(p.module->callVendorSpecific(i, 0, nullptr, 0.0f), 0); },
         [](LoadedVST& p, const std::string& path) {
             // A fault in a vendor request, unlike one while rendering, does not bypass the
             // plug-in. All thousand calls have to have reached it.
             EXPECT_FALSE(p.module->isBypassed());
             EXPECT_EQ(opcodeCountOf(path, effVendorSpecific), static_cast<size_t>(kCalls));
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        test::ScopedLog log;
        const std::string path = install(c.name);
        LoadedVST plugin(path);
        ASSERT_TRUE(plugin.loaded);
        plugin.module->start();
        const auto start = std::chrono::steady_clock::now();
        for (int i = 0; i < kCalls; ++i)
            c.call(plugin, i);
        // Whole minutes that have passed. A slow machine may write one more line for each, so the
        // upper limit grows with them and the test does not depend on its speed.
        const auto minutes = std::chrono::duration_cast<std::chrono::minutes>(std::chrono::steady_clock::now() - start);
        c.tookEffect(plugin, path);
        size_t lines = 0;
        for (const std::string& line : log.messages(c.level))
            lines += line.find(c.text) != std::string::npos ? 1 : 0;
        EXPECT_GE(lines, c.firstLines);
        // The two checks together want the first lines complete and almost nothing after them. An
        // unbounded log would give a thousand.
        EXPECT_LE(lines, c.firstLines + static_cast<size_t>(minutes.count()));
    }
}

// MIDI sample offsets outside the block reach the plug-in inside it.
TEST_F(TestPluginPlaying, MIDIOffsetsOutsideTheBlockAreClampedIntoIt)
{
    const std::string path = install("Offsets-sine");
    LoadedVST plugin(path);
    ASSERT_TRUE(plugin.loaded);
    void* library = ::dlopen(path.c_str(), RTLD_NOW | RTLD_NOLOAD);
    ASSERT_NE(library, nullptr);
    auto frames = reinterpret_cast<testvst::EventFramesQuery>(::dlsym(library, testvst::kEventFramesQueryName));
    ASSERT_NE(frames, nullptr);
    struct Case {
        unsigned block;
        std::vector<int32_t> offsets;
        std::vector<VstInt32> delivered;
    };
    // Offsets are brought into 0 to block - 1: for 512 frames, -5 becomes 0 and 512 becomes 511,
    // and for 37 frames, 1000 becomes 36. The limit follows the block being rendered and not the
    // module's block size.
    const Case cases[] = {
        {kBlock, {INT32_MIN, -5, 0, 300, 511, 512, INT32_MAX}, {0, 0, 0, 300, 511, 511, 511}},
        {37, {-1, 36, 37, 1000}, {0, 36, 36, 36}},
    };
    std::vector<float> left(kBlock), right(kBlock);
    float* out[2] = {left.data(), right.data()};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.block);
        std::vector<MIDIEvent> events;
        for (int32_t offset : c.offsets)
            events.push_back(note(0xB0, 1, 1, offset));
        plugin.module->processMIDIStereo(events, nullptr, out, c.block, false);
        std::vector<VstInt32> got(testvst::kMaxRecordedEvents);
        // The query fills the buffer and answers how many events the last block had. The resize
        // then cuts the rest away, so a missing or extra event shows up as a difference in length.
        got.resize(frames(got.data(), got.size()));
        EXPECT_EQ(got, c.delivered);
    }
    ::dlclose(library);
}

// The program list ends at the first empty name, read through either entry
// point's way, and the plug-in is left at the program it was on.
TEST_F(TestPluginPlaying, ProgramNamesEndAtTheFirstEmptyOne)
{
    // The two entry points lead to different ways of reading program names, and both have to stop
    // at the empty one. The copies have different file names, so each is a library of its own.
    for (test::TestVSTEntry entry : {test::TestVSTEntry::Both, test::TestVSTEntry::MainOnly}) {
        LoadedVST plugin(test::installTestVST(dir.path(),
                                              entry == test::TestVSTEntry::Both ? "Both-effect-blankprogram.so"
                                                                                : "Main-effect-blankprogram.so",
                                              entry));
        ASSERT_TRUE(plugin.loaded);
        std::map<int, std::string> presets;
        plugin.module->listPresets(presets);
        EXPECT_EQ(presets, (std::map<int, std::string>{{0, "A"}, {1, "B"}}));
        int current = -1;
        ASSERT_TRUE(plugin.module->getCurrentPreset(current));
        // Where names are read by switching programs, the module has to go back to the first one
        // afterwards.
        EXPECT_EQ(current, 0);
        // Renaming does not change the list read at loading.
        EXPECT_TRUE(plugin.module->setCurrentPresetName("Renamed"));
        // The map is emptied first, so the "A" must come from the module's own list and not from
        // the earlier call.
        presets.clear();
        plugin.module->listPresets(presets);
        EXPECT_EQ(presets[0], "A");
    }
}

}  // namespace
}  // namespace orvane

namespace orvane {
namespace {

// More of Debian's plug-ins: each loads, sounds (an instrument its note, an
// effect its input and more) and closes.
TEST(VSTModuleDebian, InstrumentsAndEffectsOfEveryPackageSound)
{
    struct Case {
        std::string path;
        bool instrument;
    };
    // Instruments get a note and effects a tone. Each entry has a full path, as the packages do
    // not all install into the same folder.
    const Case cases[] = {
        {debianPlugin("Nekobi-vst.so"), true},
        {debianPlugin("ZynAddSubFX.so"), true},
        {"/usr/lib/lxvst/DragonflyRoomReverb-vst.so", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        LoadedVST plugin(c.path);
        ASSERT_TRUE(plugin.loaded) << test::takeLastError();
        plugin.module->start();
        std::vector<float> out;
        if (c.instrument) {
            std::vector<std::vector<MIDIEvent>> events{{note(0x90, 57, 110)}};
            // 44100 / 512 gives 86 blocks, just under a second, with the note struck in the first
            // and never released.
            out = plugin.play(static_cast<size_t>(kRate) / kBlock, events);
        } else {
            out = plugin.effect(tone(440.0, 4410, static_cast<size_t>(kRate)));
            // Looks at 2205 samples from 0.05 s after the tone ended, where the input is silent.
            // An effect that merely passed its input on would fail here.
            EXPECT_GT(test::rms(out, 4410 + 2205, 2205), 1e-4) << "the reverb rings after the tone";
        }
        EXPECT_GT(test::peak(out, 0, out.size()), 1e-3f);
        plugin.module->stop();
    }
}

}  // namespace
}  // namespace orvane

namespace orvane {
namespace {

// A plug-in's audioMasterIdle runs the engine's GUI idle on the host's thread,
// never from inside a running pass and never on another thread.
TEST(VSTModuleIdle, PluginIdleRequestsRunTheGUIIdleOnTheHostsThreadOnly)
{
    // Asks for another idle from within the idle, which is the case to guard against. If the host
    // ran a nested pass, depth would reach 2, and the asks would go on without end.
    struct Listener : GUIIdleListener {
        AEffect* effect = nullptr;
        int calls = 0, depth = 0, deepest = 0;
        void guiIdle(double) override
        {
            ++calls;
            deepest = std::max(deepest, ++depth);
            VSTModule::Master(effect, audioMasterIdle, 0, 0, nullptr, 0.0f);  // asks again from inside
            --depth;
        }
    };
    test::ScratchDir dir;
    Instance instance;
    instance.init(44100, 512);
    auto module = std::make_unique<VSTModule>("0", "Idler", test::installTestVST(dir.path(), "Idler-effect.so"));
    ASSERT_TRUE(module->init(&instance, instance.getDSPInfo()));
    // Set up after init, because the callback needs the effect that loading produced.
    Listener listener;
    listener.effect = module->getEffect();
    instance.addGUIIdleListener(&listener);

    auto ask = [&] { return VSTModule::Master(listener.effect, audioMasterIdle, 0, 0, nullptr, 0.0f); };
    // An ask does not have to run a pass at once, so it is repeated for up to 100 * 20 ms, two
    // seconds. The answer is 1 whether or not a pass ran.
    for (int i = 0; i < 100 && listener.calls == 0; ++i) {
        EXPECT_EQ(ask(), 1);
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    EXPECT_GE(listener.calls, 1);
    // Many asks came from inside a pass, yet the depth never went past one.
    EXPECT_EQ(listener.deepest, 1);

    const int before = listener.calls;
    // The same asks on another thread are answered with 1 as well but must not run the listeners.
    // The pauses give the host time in which a pass could have become due.
    std::thread other([&] {
        for (int i = 0; i < 5; ++i) {
            EXPECT_EQ(ask(), 1);
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
    });
    other.join();
    EXPECT_EQ(listener.calls, before);

    // The listener uses the module's effect, and it is destroyed before the instance, so it has to
    // be taken off the list before either is gone.
    instance.removeGUIIdleListener(&listener);
    module.reset();
}

}  // namespace
}  // namespace orvane
