// The graph with hosted VST plug-ins in its slots and strips: real-time safety
// of a block and latency compensation with a plug-in's own latency.

#include "GraphFixture.h"
#include "modules/VSTModule.h"
#include "support/CountingAllocator.h"
#include "support/SignalAnalysis.h"
#include "support/ScopedLog.h"
#include "support/TestContext.h"
#include "support/TestVSTPlugins.h"
#include "test_vst/TestVSTPlaying.h"

#include <algorithm>
#include <chrono>
#include <memory>
#include <string>

using namespace orvane;
using namespace orvane::test;

namespace {

class GraphVST : public GraphFixture {
protected:
    // A loaded and started module, released to the graph by the caller.
    Module* load(const std::string& path, const std::string& name)
    {
        auto module = std::make_unique<VSTModule>("0", name, path);
        if (!module->init(&vstContext, &dsp()))
            return nullptr;
        module->start();
        return module.release();
    }
    std::string testPlugin(const std::string& name) { return installTestVST(dir.path(), name + ".so"); }

    ScratchDir dir;
    TestContext vstContext{kRate, kBlock};  // outlives the graph's modules
};

// Debian's Kars into MVerb on its insert strip, the test plug-in's sine with
// its gain effect on a send bus: blocks allocate nothing on the rendering thread.
TEST_F(GraphVST, BlocksWithPluginsAllocateNothing)
{
    ASSERT_TRUE(graph->addInstrument(1, load("/usr/lib/vst/Kars-vst.so", "Kars")));
    ASSERT_TRUE(graph->addEffect(1, 0, load("/usr/lib/vst/MVerb-vst.so", "MVerb")));
    ASSERT_TRUE(graph->addInstrument(2, load(testPlugin("Voice-sine"), "Voice")));
    ASSERT_TRUE(graph->addEffect(10000, 0, load(testPlugin("Gain-effect"), "Gain")));
    ASSERT_TRUE(graph->setInstrumentSendGain(2, 10000, 0.5f));

    // The first blocks settle the ramps; the later ones are counted.
    EXPECT_GT(loudestWithoutAllocations({noteOn(1, 0.0, 60), noteOn(2, 1.0, 69)}), 0.0f);
}

// A silent instrument with a latency of 128 samples delays the sound of the
// other slot by exactly that much while compensation is on.
TEST_F(GraphVST, APluginsLatencyShiftsTheOtherSlotsExactly)
{
    ASSERT_TRUE(graph->addInstrument(1, load(testPlugin("Voice-sine"), "Voice")));
    ASSERT_TRUE(graph->addInstrument(2, load(testPlugin("Late-synth-latency128"), "Late")));
    EXPECT_NEAR(graph->getGraphLatency(), 128 * 1000.0 / kRate, 1e-9);

    auto onset = [&](bool compensation) {
        graph->enableDelayCompensation(compensation);
        settle(16);
        hostEvents = {noteOn(1, 0.0, 69)};
        std::vector<float> rendered;
        for (int block = 0; block < 4; ++block) {
            const std::vector<float> left = render(kBlock);
            rendered.insert(rendered.end(), left.begin(), left.end());
        }
        hostEvents = {};
        OVMIDIEvent off = noteOn(1, 0.0, 69);
        off.status = 0x80;
        hostEvents = {off};
        settle(16);
        return firstAbove(rendered, 0.0f);
    };
    const size_t plain = onset(false);
    const size_t compensated = onset(true);
    ASSERT_LT(plain, 4 * kBlock);
    EXPECT_EQ(compensated - plain, 128u);
}

// Plug-ins in a slot, its insert strip and a send bus whose latency changes
// at every call: the graph follows every change, while the lines each module
// and strip writes of them stay within the first few (and one more for each
// minute the calls took).
TEST_F(GraphVST, LatenciesChangingAtEveryCallAreFollowedWithBoundedLines)
{
    ScopedLog log;
    constexpr int kCalls = 1000;
    auto* instrument = static_cast<VSTModule*>(load(testPlugin("Latent-sine"), "Latent"));
    auto* insert = static_cast<VSTModule*>(load(testPlugin("LatentInsert-effect"), "LatentInsert"));
    auto* send = static_cast<VSTModule*>(load(testPlugin("LatentSend-effect"), "LatentSend"));
    ASSERT_TRUE(instrument && insert && send);
    ASSERT_TRUE(graph->addInstrument(1, instrument));
    ASSERT_TRUE(graph->addEffect(1, 0, insert));
    ASSERT_TRUE(graph->addEffect(10000, 0, send));

    const auto start = std::chrono::steady_clock::now();
    for (int i = 1; i <= kCalls; ++i)
        for (VSTModule* module : {instrument, insert, send})
            module->callVendorSpecific(testvst::kLatencyVendorIndex, i, nullptr, 0.0f);
    const auto minutes = std::chrono::duration_cast<std::chrono::minutes>(std::chrono::steady_clock::now() - start);
    EXPECT_NEAR(graph->getGraphLatency(), 3 * kCalls * 1000.0 / kRate, 1e-9);

    const struct {
        const char* start;
        size_t sources;  // modules or strips that write it
    } kinds[] = {{"Latent IOChanged with latency: ", 1},      {"LatentInsert IOChanged with latency: ", 1},
                 {"LatentSend IOChanged with latency: ", 1},  {"latency for instrument: 1 changed to ", 1},
                 {"latency for effect: 0 changed to ", 2},    {"latency for bus: 1 changed to ", 1},
                 {"latency for bus: 10000 changed to ", 1}};
    const std::vector<std::string> lines = log.messages('I');
    for (const auto& kind : kinds) {
        SCOPED_TRACE(kind.start);
        const auto written = std::count_if(lines.begin(), lines.end(),
                                           [&](const std::string& line) { return line.rfind(kind.start, 0) == 0; });
        EXPECT_GE(static_cast<size_t>(written), kind.sources);
        EXPECT_LE(static_cast<size_t>(written),
                  kind.sources * (LogLineBound::kFirstLines + static_cast<size_t>(minutes.count())));
    }
}

}  // namespace
