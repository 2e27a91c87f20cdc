#include "GraphFixture.h"
#include "support/CountingAllocator.h"

#include <algorithm>
#include <functional>
#include <utility>

using namespace orvane;
using namespace orvane::test;

namespace {

using GraphRenderAllocation = GraphFixture;

// A module that reports a latency and passes (or, as an instrument, writes)
// its signal without touching the heap, so every allocation counted below is
// the graph's own.
class QuietModule : public Module {
public:
    QuietModule(float level, unsigned latency) : _level(level)
    {
        _numOutputs = 2;
        _latency = latency;
    }
    void processStereo(float** in, float** out, unsigned int frames, bool accumulate) override
    {
        for (int c = 0; c < 2; ++c)
            for (unsigned i = 0; i < frames; ++i)
                out[c][i] = (accumulate ? out[c][i] : 0.0f) + in[c][i];
    }
    void processMIDIStereo(std::vector<MIDIEvent>& events, float**, float** out, unsigned int frames,
                           bool accumulate) override
    {
        const float value = _level + static_cast<float>(events.size());
        for (int c = 0; c < 2; ++c)
            for (unsigned i = 0; i < frames; ++i)
                out[c][i] = (accumulate ? out[c][i] : 0.0f) + value;
    }

private:
    float _level;
};

// A full graph (instruments with MIDI, every kind of strip with a latent
// effect, sends, host buffers, monitoring, MIDI out) renders its blocks
// without one heap allocation on the rendering thread, with and without
// compensation.
TEST_F(GraphRenderAllocation, ABlockAllocatesNothing)
{
    ASSERT_TRUE(graph->addInstrument(1, new QuietModule(1.0f, 300)));
    ASSERT_TRUE(graph->addInstrument(2, new QuietModule(2.0f, 0)));
    ASSERT_TRUE(graph->addEffect(2, 0, new QuietModule(0.0f, 100)));
    ASSERT_TRUE(graph->addEffect(10000, 0, new QuietModule(0.0f, 64)));
    ASSERT_TRUE(graph->addEffect(10001, 1, new QuietModule(0.0f, 16)));
    ASSERT_TRUE(graph->addEffect(-1, 0, new QuietModule(0.0f, 32)));
    EXPECT_NEAR(graph->getGraphLatency(), (300 + 100 + 64 + 32) * 1000.0 / kRate, 1e-9);
    ASSERT_TRUE(graph->setInstrumentSendGain(1, 10000, 0.5f));
    ASSERT_TRUE(graph->setInstrumentSendGain(2, 10001, 0.25f));
    graph->enableAudioInputMonitoring(true);
    hostA = 0.125f;
    hostB = 0.25f;

    std::vector<float> input(kBlock, 0.5f), left(kBlock), right(kBlock);
    float* in[2] = {input.data(), input.data()};
    float* out[2] = {left.data(), right.data()};
    std::vector<MIDIEvent> midiOut;
    midiOut.reserve(64);
    settle();

    for (bool compensation : {true, false}) {
        SCOPED_TRACE(compensation);
        graph->enableDelayCompensation(compensation);
        for (int block = 0; block < 4; ++block) {
            hostEvents = {noteOn(1, 0.0), noteOn(2, 1.0), noteOn(5, 2.0), noteOn(1, 3.0, 62, 0x12)};
            midiOut.clear();
            std::fill(left.begin(), left.end(), 0.0f);
            std::fill(right.begin(), right.end(), 0.0f);
            const size_t before = threadAllocations();
            graph->runGraphStereo(in, out, kBlock, nullptr, true, nullptr, nullptr, &midiOut);
            EXPECT_EQ(threadAllocations(), before) << "block " << block;
            EXPECT_EQ(midiOut.size(), 1u);
        }
    }
}

// Each change of the structure (instruments in and out, effects on the send
// buses that change their compensation) is followed by blocks that allocate
// nothing, with compensation on and off, and the send buses still sound.
TEST_F(GraphRenderAllocation, BlocksAfterAStructureChangeAllocateNothing)
{
    ASSERT_TRUE(graph->addInstrument(1, new QuietModule(1.0f, 0)));
    ASSERT_TRUE(graph->addEffect(10000, 0, new QuietModule(0.0f, 64)));
    ASSERT_TRUE(graph->setInstrumentSendGain(1, 10000, 0.5f));
    ASSERT_TRUE(graph->setInstrumentSendGain(1, 10001, 0.5f));

    const std::vector<std::pair<const char*, std::function<bool()>>> changes = {
        {"instrument added with sends",
         [&] {
             return graph->addInstrument(3, new QuietModule(3.0f, 128)) &&
                    graph->setInstrumentSendGain(3, 10001, 1.0f);
         }},
        {"latent effect on a send bus", [&] { return graph->addEffect(10001, 1, new QuietModule(0.0f, 200)); }},
        {"first instrument removed", [&] { return graph->removeInstrument(1, true); }},
        {"effect removed from a send bus", [&] { return graph->removeEffect(10000, 0); }},
        {"instrument back in its slot",
         [&] {
             return graph->addInstrument(1, new QuietModule(1.0f, 32)) &&
                    graph->setInstrumentSendGain(1, 10000, 0.5f);
         }},
    };

    std::vector<float> left(kBlock), right(kBlock);
    float* out[2] = {left.data(), right.data()};
    for (const auto& [name, change] : changes) {
        SCOPED_TRACE(name);
        ASSERT_TRUE(change());
        for (bool compensation : {true, false}) {
            SCOPED_TRACE(compensation);
            graph->enableDelayCompensation(compensation);
            float loudest = 0.0f;
            for (int block = 0; block < 3; ++block) {
                hostEvents = {noteOn(1, 0.0), noteOn(3, 1.0)};
                std::fill(left.begin(), left.end(), 0.0f);
                std::fill(right.begin(), right.end(), 0.0f);
                const size_t before = threadAllocations();
                graph->runGraphStereo(nullptr, out, kBlock, nullptr, true, nullptr, nullptr, nullptr);
                EXPECT_EQ(threadAllocations(), before) << "block " << block;
                loudest = std::max(loudest, *std::max_element(left.begin(), left.end()));
            }
            EXPECT_GT(loudest, 0.0f);
        }
    }
}

} // namespace
