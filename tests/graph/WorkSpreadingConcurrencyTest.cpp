#include "GraphFixture.h"

#include <chrono>
#include <random>

#include "base/DSPWorkerThreadPool.h"
#include "graph/WorkSpreadingTestModules.h"

using namespace orvane;
using namespace orvane::test;

namespace {

using WorkSpreadingConcurrency = GraphFixture;

// A driver renders without pause while the host switches the workers on and
// off with random counts and removes and adds an instrument. Every block is
// either silent (the graph lock was busy) or carries one of the sums the graph
// can hold at that time, exactly, unless a worker was late in that block.
TEST_F(WorkSpreadingConcurrency, SwitchingWorkersWhileADriverRenders)
{
    tearDown();
    build(3, 2, kBlock);
    for (int id : {-1, 10000, 10001, 10002})
        graph->setBusPan(id, 0.0f);
    float steady = 0.0f;
    for (int slot = 0; slot < 10; ++slot) {
        ASSERT_TRUE(graph->addInstrument(slot, new CostInstrument(static_cast<float>(slot + 1), 20000)));
        graph->setBusPan(slot, 0.0f);
        graph->setInstrumentSendGain(slot, 10000 + slot % 3, 1.0f);
        steady += 2.0f * static_cast<float>(slot + 1);
    }
    // Ramps settle before the driver starts.
    for (int b = 0; b < 20; ++b) {
        std::vector<float> l(kBlock), r(kBlock);
        float* out[2] = {l.data(), r.data()};
        graph->runGraphStereo(nullptr, out, kBlock, nullptr, true, nullptr, nullptr, nullptr);
    }

    std::atomic<bool> done{false};
    std::atomic<int> rendered{0}, silent{0};
    std::atomic<int> bad{0}, late{0};
    // The guest slot 20 sends nothing and sits hard left once added, so it
    // adds exactly its level when present.
    const float guest = 1000.0f;
    // The pool is created here, on the host's thread, before the driver reads it.
    DSPWorkerThreadPool* pool = DSPWorkerThreadPool::getInstance();
    std::thread driver([&] {
        std::vector<float> left(kBlock), right(kBlock);
        float* out[2] = {left.data(), right.data()};
        while (!done.load()) {
            std::fill(left.begin(), left.end(), 0.0f);
            std::fill(right.begin(), right.end(), 0.0f);
            const uint64_t lateBefore = pool->getLateCount();
            bool lateWorker = false;
            for (uint32_t w = 0; w < DSPWorkerThreadPool::kMaxWorkers; ++w)
                lateWorker = lateWorker || pool->isWorkerLate(w);
            graph->runGraphStereo(nullptr, out, kBlock, nullptr, true, nullptr, nullptr, nullptr);
            const float v = left[kBlock / 2];
            if (lateWorker || pool->getLateCount() != lateBefore)
                late.fetch_add(1);  // a late worker's share is left out of the block
            else if (v == 0.0f)
                silent.fetch_add(1);
            else if (v == steady || (v > steady && v <= steady + guest))
                rendered.fetch_add(1);
            else if (bad.fetch_add(1) < 5)
                ADD_FAILURE() << "block with " << v << " instead of " << steady << " (+ up to " << guest << ")";
        }
    });

    std::mt19937 rng(99);
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(1500);
    while (std::chrono::steady_clock::now() < until) {
        const auto count = std::uniform_int_distribution<unsigned>(1, 8)(rng);
        ASSERT_TRUE(graph->enableMPThreads(true, count));
        std::this_thread::sleep_for(std::chrono::milliseconds(3));
        auto* module = new CostInstrument(guest);
        ASSERT_TRUE(graph->addInstrument(20, module));
        graph->setBusPan(20, 0.0f);
        std::this_thread::sleep_for(std::chrono::milliseconds(3));
        ASSERT_TRUE(graph->removeInstrument(20, true));
        ASSERT_TRUE(graph->enableMPThreads(false, 0));
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    done = true;
    driver.join();
    EXPECT_EQ(bad.load(), 0);
    EXPECT_GT(rendered.load(), 0);
    EXPECT_EQ(DSPWorkerThreadPool::getInstance()->getNumWorkers(), 0u);
}

}  // namespace
