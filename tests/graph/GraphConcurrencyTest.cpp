#include "GraphFixture.h"

#include <chrono>

using namespace orvane;
using namespace orvane::test;

namespace {

using GraphConcurrency = GraphFixture;

// A driver renders, a plug-in thread keeps reporting new latencies and the
// host adds and removes instruments and runs its idle tick, all at once, while
// the graph grows a bypassed strip's line. The host hears the figures only on
// its own thread, and they end up right.
TEST_F(GraphConcurrency, LatencyNoticesWhileRenderingAndChangingInstruments)
{
    auto* steady = new TestInstrument(1.0f);
    ASSERT_TRUE(graph->addInstrument(1, steady));
    ASSERT_TRUE(graph->addEffect(10000, 0, new LatencyEffect(16)));
    // A bypassed send strip whose effect keeps asking for longer bypass lines.
    auto* growing = new LatencyEffect(8);
    ASSERT_TRUE(graph->addEffect(10001, 0, growing));
    ASSERT_TRUE(graph->setBusBypass(10001, true));

    std::atomic<bool> done{false};
    std::thread driver([&] {
        std::vector<float> left(kBlock), right(kBlock);
        float* out[2] = {left.data(), right.data()};
        while (!done) {
            std::fill(left.begin(), left.end(), 0.0f);
            std::fill(right.begin(), right.end(), 0.0f);
            graph->runGraphStereo(nullptr, out, kBlock, nullptr, true, nullptr, nullptr, nullptr);
        }
    });
    std::thread plugin([&] {
        for (unsigned i = 0; !done; ++i) {
            steady->setLatency(i % 700);
            steady->setTail(i % 300);
            growing->changeLatency((i * 37) % 5000);
            std::this_thread::yield();
        }
        steady->setLatency(321);
        growing->changeLatency(12);
    });

    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(700);
    for (int round = 0; std::chrono::steady_clock::now() < until; ++round) {
        auto* guest = new TestInstrument(2.0f);
        guest->setLatency(static_cast<unsigned>(round % 5) * 10);
        ASSERT_TRUE(graph->addInstrument(2, guest));
        idle();
        ASSERT_TRUE(graph->addEffect(2, 0, new LatencyEffect(3)));
        ASSERT_TRUE(graph->removeInstrument(2, true));
        idle();
    }
    done = true;
    plugin.join();
    driver.join();
    idle();

    // A removed insert strip's latency stays counted until the next insert notice.
    EXPECT_NEAR(graph->getGraphLatency(), (321 + 3 + 16) * 1000.0 / kRate, 1e-9);
    for (const HostNotice& n : notices())
        ASSERT_EQ(n.thread, std::this_thread::get_id());
}

// New DSP information replaces the buffers a driver renders with; a block
// that begins meanwhile waits outside and renders nothing.
TEST_F(GraphConcurrency, DSPChangesWhileADriverRenders)
{
    ASSERT_TRUE(graph->addInstrument(1, new TestInstrument(1.0f)));
    ASSERT_TRUE(graph->setInstrumentSendGain(1, 10000, 1.0f));
    const DSPInfo* sizes[] = {newDSPInfo(48000, 64), newDSPInfo(44100, kBlock), newDSPInfo(96000, 512)};

    std::atomic<bool> done{false};
    std::atomic<int> blocks{0};
    std::thread driver([&] {
        std::vector<float> left(1024), right(1024);
        float* out[2] = {left.data(), right.data()};
        while (!done) {
            std::fill(left.begin(), left.end(), 0.0f);
            std::fill(right.begin(), right.end(), 0.0f);
            graph->runGraphStereo(nullptr, out, 512, nullptr, true, nullptr, nullptr, nullptr);
            ++blocks;
        }
    });
    for (int round = 0; round < 60; ++round) {
        graph->setDSPInfo(sizes[round % 3]);
        while (blocks.load() < round * 3)
            std::this_thread::yield();
    }
    done = true;
    driver.join();
    EXPECT_EQ(graph->getGraphLatency(), 0.0);
}

} // namespace
