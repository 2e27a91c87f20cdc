// Hosted VST instruments rendered by the DSP workers: the same notes give the
// same sound as on the audio thread alone.

#include "GraphFixture.h"
#include "modules/VSTModule.h"
#include "support/ScopedLog.h"
#include "support/SignalAnalysis.h"
#include "support/TestContext.h"
#include "support/TestVSTPlugins.h"

#include <algorithm>
#include <cmath>
#include <memory>
#include <string>
#include <vector>

using namespace orvane;
using namespace orvane::test;

namespace {

class GraphVSTConcurrency : public GraphFixture {
protected:
    // Six sine instruments on their own keys, played for blocks; the left channel.
    std::vector<float> play(bool workers, int blocks)
    {
        // Offline, so that a worker slowed down by a loaded machine is never late.
        dsp()._offline = true;
        if (workers) {
            EXPECT_TRUE(graph->enableMPThreads(true, 2));
            EXPECT_EQ(graph->getMPThreadsCount(), 2u);
        }
        for (int slot = 0; slot < 6; ++slot) {
            auto module = std::make_unique<VSTModule>("0", "Voice", path);
            EXPECT_TRUE(module->init(&vstContext, &dsp()));
            module->start();
            EXPECT_TRUE(graph->addInstrument(slot, module.release()));
        }
        settle();
        std::vector<float> rendered;
        for (int block = 0; block < blocks; ++block) {
            if (block % 8 == 0)
                for (int slot = 0; slot < 6; ++slot)
                    hostEvents.push_back(noteOn(slot, 0.5 * slot, static_cast<uint8_t>(57 + 2 * slot + block / 8)));
            const std::vector<float> left = render(kBlock);
            rendered.insert(rendered.end(), left.begin(), left.end());
        }
        return rendered;
    }

    ScratchDir dir;
    std::string path = installTestVST(dir.path(), "Voice-sine.so");
    TestContext vstContext{kRate, kBlock};
};

TEST_F(GraphVSTConcurrency, WorkersRenderPluginsAsTheAudioThreadDoes)
{
    const std::vector<float> alone = play(false, 64);
    tearDown();
    build(2, 4, kBlock);
    const std::vector<float> spread = play(true, 64);
    ASSERT_EQ(alone.size(), spread.size());
    EXPECT_GT(peak(alone, 0, alone.size()), 0.1f);
    float largest = 0.0f;
    for (size_t i = 0; i < alone.size(); ++i)
        largest = std::max(largest, std::fabs(alone[i] - spread[i]));
    EXPECT_LT(largest, 1e-5f);
}

}  // namespace
