// The graph with hosted Audio Units in its slots and strips, beside a VST
// plug-in: the blocks allocate nothing on the rendering thread.

#include "GraphFixture.h"
#include "modules/AUModule.h"
#include "modules/VSTModule.h"
#include "support/CountingAllocator.h"
#include "support/SignalAnalysis.h"
#include "support/TestComponents.h"
#include "support/TestContext.h"
#include "support/TestVSTPlugins.h"
#include "test_au/TestUnit.h"

#include <algorithm>
#include <memory>
#include <string>

using namespace orvane;
using namespace orvane::test;

namespace {

constexpr uint32_t fourCC(const char (&text)[5]) { return OV_FOUR_CC(text[0], text[1], text[2], text[3]); }

class GraphAU : public GraphFixture {
protected:
    void SetUp() override
    {
        GraphFixture::SetUp();
        for (const char* name : {"SineSynth", "GainEffect", "MidiGate", "BusLayouts"})
            components.install(name);
    }

    // A started module, released to the graph by the caller.
    Module* unit(const char (&type)[5], const char (&subtype)[5], const char (&maker)[5], int inputs, int outputs)
    {
        auto module = std::make_unique<AUModule>("id", fourCC(type), fourCC(subtype), fourCC(maker), subtype, inputs,
                                                 outputs);
        module->setContext(&auContext);
        if (!module->init(&auContext, &dsp()))
            return nullptr;
        module->start();
        return module.release();
    }

    ScopedComponentFolder components;
    ScratchDir dir;
    TestContext auContext{kRate, kBlock};  // outlives the graph's modules
};

// The sine instrument (raising a listener event from its render) into the
// gain effect, a multi-bus instrument, the music effect on a send bus and the
// master, and a VST plug-in's sine into an AU effect: blocks allocate nothing,
// with and without compensation.
TEST_F(GraphAU, BlocksWithAudioUnitsAllocateNothing)
{
    auto* sine = static_cast<AUModule*>(unit("aumu", "Sine", "Orvn", 0, 2));
    ASSERT_NE(sine, nullptr);
    // The instrument tells its listener of a parameter change from every render.
    uint32_t on = 1;
    ASSERT_TRUE(sine->callVendorSpecific(testau::kTestProperty_NotifyInRender, &on, sizeof(on)));
    ASSERT_TRUE(graph->addInstrument(1, sine));
    ASSERT_TRUE(graph->addEffect(1, 0, unit("aufx", "Gain", "Orvn", 2, 2)));
    ASSERT_TRUE(graph->addInstrument(2, unit("aumu", "b3r1", "OrvB", 0, 2)));
    ASSERT_TRUE(graph->addEffect(10000, 0, unit("aumf", "Gate", "Orvn", 2, 2)));
    ASSERT_TRUE(graph->addEffect(-1, 0, unit("aufx", "Gain", "Orvn", -1, -1)));
    ASSERT_TRUE(graph->setInstrumentSendGain(1, 10000, 0.5f));
    auto vst = std::make_unique<VSTModule>("0", "Voice", installTestVST(dir.path(), "Voice-sine.so"));
    ASSERT_TRUE(vst->init(&auContext, &dsp()));
    vst->start();
    ASSERT_TRUE(graph->addInstrument(3, vst.release()));
    ASSERT_TRUE(graph->addEffect(3, 0, unit("aufx", "Gain", "Orvn", 2, 2)));

    float loudest = 0.0f;
    for (bool compensation : {true, false}) {
        SCOPED_TRACE(compensation);
        graph->enableDelayCompensation(compensation);
        // The first blocks settle the ramps; the later ones are counted.
        loudest = std::max(loudest, loudestWithoutAllocations({noteOn(1, 0.0, 69), noteOn(3, 1.0, 64)}));
    }
    EXPECT_GT(loudest, 0.0f);
}

}  // namespace
