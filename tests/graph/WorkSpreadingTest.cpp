#include "GraphFixture.h"

#include "base/DSPWorkerThreadPool.h"
#include "base/PoolTestRenderer.h"
#include "base/Services.h"
#include "graph/WorkSpreadingTestModules.h"
#include <atomic>
#include <thread>

using namespace orvane;
using namespace orvane::test;

namespace {

// A graph with four send buses, pans hard left (gain 1 on the left channel)
// so that integer levels stay integers through every strip. It renders as
// offline, so that a worker slowed down by a loaded machine is never late.
class WorkSpreadingTest : public GraphFixture {
protected:
    void SetUp() override
    {
        _savedCores = Services::physicalCores;
        rebuild();
    }
    void rebuild()
    {
        tearDown();
        build(4, 2, kBlock);
        dspInfo()._offline = true;
    }
    void TearDown() override
    {
        tearDown();
        Services::physicalCores = _savedCores;
        DSPWorkerThreadPool::getInstance()->setTickClock({&getCPUTick, getCPUTickFrequency()});
    }

    CostInstrument* addInstrument(int slot, float level)
    {
        auto* module = new CostInstrument(level);
        EXPECT_TRUE(graph->addInstrument(slot, module));
        graph->setBusPan(slot, 0.0f);
        return module;
    }
    void panAllLeft()
    {
        graph->setBusPan(-1, 0.0f);
        for (int k = 0; k < 4; ++k)
            graph->setBusPan(10000 + k, 0.0f);
    }
    // One block's left channel (the pans send everything there).
    std::vector<float> renderLeft(unsigned n)
    {
        std::vector<float> left(n, 0.0f), right(n, 0.0f);
        float* out[2] = {left.data(), right.data()};
        graph->runGraphStereo(nullptr, out, n, nullptr, true, nullptr, nullptr, nullptr);
        return left;
    }
    void settleLeft(unsigned blocks = 8)
    {
        for (unsigned b = 0; b < blocks; ++b)
            renderLeft(kBlock);
    }
    int32_t workerOfSlot(int slot) const { return graph->getWorkSpreading().workerOfSlot(slot); }
    int32_t workerOfBus(int bus) const { return graph->getWorkSpreading().workerOfBus(bus); }

private:
    uint32_t _savedCores = 1;
};

TEST_F(WorkSpreadingTest, PlacementWhenSwitchingOn)
{
    for (int slot = 0; slot < 6; ++slot)
        addInstrument(slot, 1.0f);
    ASSERT_TRUE(graph->enableMPThreads(true, 3));
    EXPECT_TRUE(graph->isMPThreadsEnabled());
    EXPECT_EQ(graph->getMPThreadsCount(), 3u);
    // Positions 1 and 4 stay; the chooser's tie rules give 2, 1, 2, 1.
    const int32_t expected[6] = {-1, 2, 1, -1, 2, 1};
    for (int slot = 0; slot < 6; ++slot)
        EXPECT_EQ(workerOfSlot(slot), expected[slot]) << "slot " << slot;
    // Bus 0 stays; the others go to the workers in turn.
    EXPECT_EQ(workerOfBus(10000), -1);
    EXPECT_EQ(workerOfBus(10001), 0);
    EXPECT_EQ(workerOfBus(10002), 1);
    EXPECT_EQ(workerOfBus(10003), 2);
}

TEST_F(WorkSpreadingTest, NewInstrumentsFollowThePlacementRule)
{
    ASSERT_TRUE(graph->enableMPThreads(true, 1));
    addInstrument(0, 1.0f);
    addInstrument(1, 1.0f);
    EXPECT_EQ(workerOfSlot(0), -1);
    EXPECT_EQ(workerOfSlot(1), -1);  // 2 mod 2 = 0
    addInstrument(5, 1.0f);
    EXPECT_EQ(workerOfSlot(5), 0);
    addInstrument(7, 1.0f);
    EXPECT_EQ(workerOfSlot(7), -1);  // 4 mod 2 = 0

    // Removing a pooled instrument takes its unit from the worker.
    ASSERT_TRUE(graph->removeInstrument(5, true));
    EXPECT_EQ(workerOfSlot(5), -1);
    settleLeft();
}

TEST_F(WorkSpreadingTest, WorkerCounts)
{
    struct Case {
        uint32_t cores, requested, workers;
    };
    for (const Case& c : {Case{4, 0, 3}, Case{4, 20, 15}, Case{2, 4294967295u, 15}, Case{16, 0, 15}, Case{1, 2, 2}}) {
        Services::physicalCores = c.cores;
        ASSERT_TRUE(graph->enableMPThreads(true, c.requested)) << c.cores << "/" << c.requested;
        EXPECT_EQ(graph->getMPThreadsCount(), c.workers);
        EXPECT_TRUE(graph->enableMPThreads(false, 0));
        EXPECT_EQ(graph->getMPThreadsCount(), 0u);
    }
}

TEST_F(WorkSpreadingTest, SingleCoreRefusesAndStaysOff)
{
    Services::physicalCores = 1;
    EXPECT_FALSE(graph->enableMPThreads(true, 0));
    EXPECT_EQ(takeLastError(), "Single core system");
    EXPECT_FALSE(graph->isMPThreadsEnabled());
    EXPECT_EQ(DSPWorkerThreadPool::getInstance()->getNumWorkers(), 0u);
}

TEST_F(WorkSpreadingTest, SwitchingTwiceChangesNothing)
{
    EXPECT_TRUE(graph->enableMPThreads(false, 3));  // off while off
    ASSERT_TRUE(graph->enableMPThreads(true, 3));
    EXPECT_TRUE(graph->enableMPThreads(true, 7));  // on while on: count kept
    EXPECT_EQ(graph->getMPThreadsCount(), 3u);
}

TEST_F(WorkSpreadingTest, SwitchingOffReturnsEveryUnitToTheAudioThread)
{
    panAllLeft();
    for (int slot = 0; slot < 5; ++slot)
        addInstrument(slot, static_cast<float>(slot + 1));
    ASSERT_TRUE(graph->enableMPThreads(true, 2));
    settleLeft(20);
    EXPECT_EQ(renderLeft(kBlock)[7], 15.0f);
    ASSERT_TRUE(graph->enableMPThreads(false, 0));
    EXPECT_EQ(graph->getMPThreadsCount(), 0u);
    EXPECT_EQ(DSPWorkerThreadPool::getInstance()->getNumWorkers(), 0u);
    for (int slot = 0; slot < 5; ++slot)
        EXPECT_EQ(workerOfSlot(slot), -1);
    EXPECT_EQ(workerOfBus(10001), -1);
    EXPECT_EQ(renderLeft(kBlock)[7], 15.0f);
    float loads[15] = {-1.0f};
    graph->getMPCPUUsage(loads);
    EXPECT_EQ(loads[0], -1.0f);  // nothing written without workers
}

TEST_F(WorkSpreadingTest, ThresholdSetters)
{
    const auto& t = const_cast<WorkSpreading&>(graph->getWorkSpreading()).thresholds();
    graph->setMinimumCPUUsageRebalance(2, 0.7f);
    EXPECT_EQ(t.get(RebalanceThresholds::kMinimum, 0), 0.2f);
    EXPECT_EQ(t.get(RebalanceThresholds::kMinimum, 1), 0.1f);
    graph->setPanicCPUUsageRebalance(1, 0.8f);
    EXPECT_EQ(t.get(RebalanceThresholds::kPanic, 0), 0.9f);
    EXPECT_EQ(t.get(RebalanceThresholds::kPanic, 1), 0.8f);
    graph->setRatioCPUUsageRebalance(0, 3.0f);
    EXPECT_EQ(t.get(RebalanceThresholds::kRatio, 0), 3.0f);
    EXPECT_EQ(t.get(RebalanceThresholds::kRatio, 1), 1.2f);
}

// Every block sums the same integers whether the workers render or not, and
// whatever the rebalancing moves meanwhile.
TEST_F(WorkSpreadingTest, OutputIdenticalWithWorkersOnAndOff)
{
    auto renderSession = [this](bool mp) {
        rebuild();
        panAllLeft();
        for (int slot = 0; slot < 12; ++slot) {
            addInstrument(slot, static_cast<float>(slot + 1));
            for (int k = 0; k < 4; ++k)
                graph->setInstrumentSendGain(slot, 10000 + k, static_cast<float>((slot + k) % 3));
        }
        if (mp) {
            EXPECT_TRUE(graph->enableMPThreads(true, 5));
            // Hand work on at every block to keep units moving.
            graph->setMinimumCPUUsageRebalance(0, 0.0f);
            graph->setPanicCPUUsageRebalance(0, 0.0f);
            graph->setMinimumCPUUsageRebalance(1, 0.0f);
            graph->setPanicCPUUsageRebalance(1, 0.0f);
        }
        settleLeft(30);
        std::vector<std::vector<float>> blocks;
        for (int b = 0; b < 40; ++b)
            blocks.push_back(renderLeft(b % 2 ? kBlock : 100));
        return blocks;
    };
    const auto off = renderSession(false);
    const auto on = renderSession(true);
    ASSERT_EQ(off.size(), on.size());
    for (size_t b = 0; b < off.size(); ++b)
        ASSERT_EQ(off[b], on[b]) << "block " << b;
    // The level is what the slots and their sends add up to.
    float expected = 0.0f;
    for (int slot = 0; slot < 12; ++slot) {
        expected += static_cast<float>(slot + 1);
        for (int k = 0; k < 4; ++k)
            expected += static_cast<float>((slot + 1) * ((slot + k) % 3));
    }
    EXPECT_EQ(on.back()[3], expected);
}

// The workers' sums are added while the slower ones still render, but always
// in worker order, whichever finishes first: 1 (the audio thread's), then 2^24
// (worker 1), then 1 (worker 2) rounds to 2^24 in single precision, while the
// other order would give 2^24 + 2.
TEST_F(WorkSpreadingTest, WorkerSumsAddUpInWorkerOrderWhicheverFinishesFirst)
{
    panAllLeft();
    const float levels[6] = {1.0f, 1.0f, 16777216.0f, 0.0f, 0.0f, 0.0f};
    CostInstrument* instruments[6];
    for (int slot = 0; slot < 6; ++slot)
        instruments[slot] = addInstrument(slot, levels[slot]);
    ASSERT_TRUE(graph->enableMPThreads(true, 3));
    graph->setMinimumCPUUsageRebalance(0, 100.0f);  // nothing moves
    graph->setMinimumCPUUsageRebalance(1, 100.0f);
    ASSERT_EQ(workerOfSlot(1), 2);
    ASSERT_EQ(workerOfSlot(2), 1);
    settleLeft();
    for (int b = 0; b < 6; ++b) {
        // Worker 1 or worker 2 finishes a millisecond after the other.
        instruments[1]->spinNs = b % 2 == 0 ? 1000000 : 0;
        instruments[2]->spinNs = b % 2 == 0 ? 0 : 1000000;
        EXPECT_EQ(renderLeft(kBlock)[7], 16777216.0f) << "block " << b;
    }
}

// Loads measured on the fake clock of each worker: one worker with 0.8 of the
// block (smoothed), one with 0.2 and one idle. The first sheds its unit to the
// idle worker; the second keeps its own.
TEST_F(WorkSpreadingTest, ABusyWorkerShedsItsCostliestUnitToTheFreestWorker)
{
    DSPWorkerThreadPool::getInstance()->setTickClock({&FakeClock::now, 1e9});
    const double blockTicks = kBlock / static_cast<double>(kRate) * 1e9;
    addInstrument(0, 1.0f);
    CostInstrument* heavy = addInstrument(1, 1.0f);
    CostInstrument* light = addInstrument(2, 1.0f);
    ASSERT_TRUE(graph->enableMPThreads(true, 3));
    graph->setMinimumCPUUsageRebalance(0, 2.0f);  // the audio thread keeps its units
    ASSERT_EQ(workerOfSlot(1), 2);
    ASSERT_EQ(workerOfSlot(2), 1);
    // One block at 16 and 4 blocks' worth smooths to 0.8 and 0.2.
    heavy->fakeTicks = static_cast<uint64_t>(16.0 * blockTicks);
    light->fakeTicks = static_cast<uint64_t>(4.0 * blockTicks);
    renderLeft(kBlock);
    EXPECT_EQ(workerOfSlot(1), 0);
    EXPECT_EQ(workerOfSlot(2), 1);
}

TEST_F(WorkSpreadingTest, ABusyWorkerGivesItsUnitBackWhenNoWorkerIsFreer)
{
    DSPWorkerThreadPool::getInstance()->setTickClock({&FakeClock::now, 1e9});
    const auto blockTicks = static_cast<uint64_t>(kBlock / static_cast<double>(kRate) * 1e9);
    // Worker 0 gets the send buses 1 and 3, worker 1 the instruments.
    ASSERT_TRUE(graph->addEffect(10001, 0, new CostEffect(0, blockTicks + blockTicks / 5)));
    addInstrument(0, 1.0f);
    CostInstrument* heavy = addInstrument(1, 1.0f);
    ASSERT_TRUE(graph->enableMPThreads(true, 2));
    graph->setMinimumCPUUsageRebalance(0, 2.0f);
    ASSERT_EQ(workerOfSlot(1), 1);
    ASSERT_EQ(workerOfBus(10001), 0);
    heavy->fakeTicks = 16 * blockTicks;
    // The render measures the workers; the rebalancing then runs with an audio
    // thread load of 0.05, as a loaded machine could make the real one anything.
    graph->setMinimumCPUUsageRebalance(1, 100.0f);
    renderLeft(kBlock);
    graph->setMinimumCPUUsageRebalance(1, 0.1f);
    const_cast<WorkSpreading&>(graph->getWorkSpreading()).rebalance(0.05f);
    // Neither worker has free load: the unit goes back to the audio thread;
    // worker 0 (0.06) keeps its buses.
    EXPECT_EQ(workerOfSlot(1), -1);
    EXPECT_EQ(workerOfBus(10001), 0);
}

// With the audio thread told to hand on at any load, an instrument goes
// before a send bus, and a bus when no instrument is left to it.
TEST_F(WorkSpreadingTest, AudioThreadHandsOnAnInstrumentBeforeABus)
{
    ASSERT_TRUE(graph->addEffect(10000, 0, new CostEffect(300000)));
    addInstrument(0, 1.0f);
    ASSERT_TRUE(graph->enableMPThreads(true, 2));
    ASSERT_EQ(workerOfSlot(0), -1);
    ASSERT_EQ(workerOfBus(10000), -1);
    graph->setMinimumCPUUsageRebalance(0, 0.0f);
    graph->setPanicCPUUsageRebalance(0, 0.0f);
    graph->setMinimumCPUUsageRebalance(1, 100.0f);  // workers keep theirs
    renderLeft(kBlock);
    EXPECT_GE(workerOfSlot(0), 0);
    EXPECT_EQ(workerOfBus(10000), -1);
    renderLeft(kBlock);
    EXPECT_GE(workerOfBus(10000), 0);
}

TEST_F(WorkSpreadingTest, NoFreeLoadAnywhereKeepsTheAudioThreadsUnits)
{
    DSPWorkerThreadPool::getInstance()->setTickClock({&FakeClock::now, 1e9});
    const auto blockTicks = static_cast<uint64_t>(kBlock / static_cast<double>(kRate) * 1e9);
    ASSERT_TRUE(graph->addEffect(10001, 0, new CostEffect(0, 2 * blockTicks)));
    addInstrument(0, 1.0f);
    CostInstrument* pooled = addInstrument(1, 1.0f);
    ASSERT_TRUE(graph->enableMPThreads(true, 2));
    graph->setMinimumCPUUsageRebalance(0, 0.0f);
    graph->setPanicCPUUsageRebalance(0, 0.0f);
    graph->setMinimumCPUUsageRebalance(1, 100.0f);
    pooled->fakeTicks = 2 * blockTicks;
    renderLeft(kBlock);
    EXPECT_EQ(workerOfSlot(0), -1);
    EXPECT_EQ(workerOfBus(10000), -1);
}

TEST_F(WorkSpreadingTest, WorkerLoadsReachTheHost)
{
    ASSERT_TRUE(graph->enableMPThreads(true, 3));
    settleLeft(4);
    float loads[15];
    std::fill(std::begin(loads), std::end(loads), -1.0f);
    graph->getMPCPUUsage(loads);
    for (int i = 0; i < 3; ++i)
        EXPECT_GE(loads[i], 0.0f);
    EXPECT_EQ(loads[3], -1.0f);
}

}  // namespace

namespace {

// An instrument that stays inside its block while held and notes whether it
// was destroyed while a thread was still inside it.
std::atomic<bool> g_destroyedWhileRendering{false};

class SlowInstrument : public CostInstrument {
public:
    using CostInstrument::CostInstrument;
    ~SlowInstrument() override
    {
        if (_inside.load())
            g_destroyedWhileRendering = true;
    }
    void processMIDIStereo(std::vector<MIDIEvent>& events, float** in, float** out, unsigned int frames,
                           bool accumulate) override
    {
        _inside = true;
        CostInstrument::processMIDIStereo(events, in, out, frames, accumulate);
        while (hold.load())
            std::this_thread::yield();
        _inside = false;
    }

    std::atomic<bool> hold{false};

private:
    std::atomic<bool> _inside{false};
};

// A worker that overruns the block is late: the block goes out without it, and
// its instrument can be removed only once it has come back, never under it.
TEST_F(WorkSpreadingTest, AnInstrumentOnALateWorkerIsFreedOnlyAfterItReports)
{
    dspInfo()._offline = false;  // the real-time bound of one block
    g_destroyedWhileRendering = false;
    panAllLeft();
    addInstrument(0, 1.0f);
    auto* slow = new SlowInstrument(100.0f);
    ASSERT_TRUE(graph->addInstrument(1, slow));
    graph->setBusPan(1, 0.0f);
    ASSERT_TRUE(graph->enableMPThreads(true, 2));
    ASSERT_EQ(workerOfSlot(1), 1);
    // Nothing moves: slot 0 stays on the audio thread, whatever comes late,
    // also when a loaded machine stretches a block far past its duration.
    graph->setMinimumCPUUsageRebalance(0, 1e30f);
    graph->setMinimumCPUUsageRebalance(1, 1e30f);
    settleLeft(20);

    DSPWorkerThreadPool* pool = DSPWorkerThreadPool::getInstance();
    // A loaded machine may have made a worker late while settling.
    ASSERT_TRUE(pool->waitForLateWorkers(10000));
    const uint64_t late = pool->getLateCount();
    slow->hold = true;  // until released: longer than the removal waits
    const auto t0 = std::chrono::steady_clock::now();
    const std::vector<float> block = renderLeft(kBlock);
    EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(1));
    EXPECT_EQ(block[9], 1.0f);  // the late worker's instrument is left out
    EXPECT_GT(pool->getLateCount(), late);
    EXPECT_TRUE(pool->isWorkerLate(1));
    EXPECT_EQ(renderLeft(kBlock)[9], 1.0f);  // still out while it is late

    // The removal waits for the worker, within its bound, and refuses.
    EXPECT_FALSE(graph->removeInstrument(1, true));
    EXPECT_EQ(takeLastError(), "An audio block has not ended: the graph cannot change now");
    slow->hold = false;
    ASSERT_TRUE(pool->waitForLateWorkers(10000));
    ASSERT_TRUE(graph->removeInstrument(1, true));
    EXPECT_FALSE(g_destroyedWhileRendering.load());
    EXPECT_EQ(renderLeft(kBlock)[9], 1.0f);
}

}  // namespace
