/*
 * Runs a worker pool through audio blocks from the test thread and checks what each worker
 * rendered, which workers took part and what loads they report. The fixture starts the workers and
 * binds one set of buffers to each index; a test then assigns units, renders blocks and reads the
 * buffers, run counters and load figures. The pool gets plain pointers to units and buffers, so
 * both have to outlive the blocks that use them. Timing is driven in two ways: a gate holds a
 * worker past a real deadline, while a fake clock turns unit costs into exact loads.
 */
#include <gtest/gtest.h>
#include <pthread.h>
#include <sched.h>
#include <xmmintrin.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <stdexcept>
#include <thread>

#include "base/DSPWorkerThread.h"
#include "base/DSPWorkerThreadPool.h"
#include "base/PoolTestRenderer.h"
#include "base/Services.h"
#include "support/ScopedLog.h"

using namespace orvane;
using orvane::test::FakeClock;
using orvane::test::TestBusUnit;
using orvane::test::TestInstrumentUnit;
using orvane::test::TestRenderer;
using orvane::test::TestWorkerData;

namespace {

constexpr unsigned kFrames = 64;

// One block: both phases with their waits, as the graph's render runs them.
void renderBlock(DSPWorkerThreadPool& pool, unsigned frames = kFrames)
{
    // Opens the block's time budget. Both waits below share this one deadline, so the second has
    // only what the first left over.
    pool.beginBlock();
    pool.runInstrumentWorkers(frames);
    pool.waitForWorkCompletion();
    pool.runEffectBusWorkers(frames);
    pool.waitForWorkCompletion();
}

// A gate a unit blocks on until the test opens it.
class Gate {
public:
    // Called on the worker thread from a unit's hook. The entered flag is set under the lock
    // before blocking, so waitEntered() also returns when it is called later than this.
    void wait()
    {
        std::unique_lock<std::mutex> lock(_m);
        _entered = true;
        // Both sides wait on the same condition variable, each with its own predicate, so everyone
        // is woken and rechecks.
        _cv.notify_all();
        _cv.wait(lock, [this] { return _open; });
    }
    void waitEntered()
    {
        std::unique_lock<std::mutex> lock(_m);
        _cv.wait(lock, [this] { return _entered; });
    }
    void open()
    {
        std::lock_guard<std::mutex> lock(_m);
        // The gate stays open: a later wait() passes straight through.
        _open = true;
        _cv.notify_all();
    }

private:
    std::mutex _m;
    std::condition_variable _cv;
    bool _entered = false;
    bool _open = false;
};

// The workers must be ended before the buffers are freed. TearDown() sees to that, because it runs
// before the members are destroyed, and they go in reverse order: data, pool, renderer.
class PoolTest : public ::testing::Test {
protected:
    void SetUp() override { pool.setRenderer(&renderer); }
    // Some tests have already ended the pool by then, so terminate() also has to succeed with no
    // workers left.
    void TearDown() override { EXPECT_TRUE(pool.terminate()); }

    // Workers with their own buffers; a bound of one second per block.
    void start(uint32_t n, unsigned numBuses = 0)
    {
        ASSERT_EQ(pool.initialize(n), n);
        pool.setDSPInfo(1000.0, 1000.0);
        for (uint32_t i = 0; i < n; ++i) {
            // Held by pointer, so a buffer keeps its address while the vector grows. data[i]
            // belongs to worker i only if the vector was empty before; a test that starts workers
            // twice ends the pool and clears data in between.
            data.push_back(std::make_unique<TestWorkerData>(kFrames, numBuses));
            pool.setInstrumentWorkData(&data.back()->instrument, i);
            pool.setEffectBusWorkData(&data.back()->effect, i);
        }
    }

    // Loads measured on the fake clock: one block is 1e9 ticks.
    void useFakeClock()
    {
        pool.setTickClock({&FakeClock::now, 1e9});
        // 64 frames at a rate of 64 per second last one second, which is 1e9 ticks. The wait bound
        // comes from the other argument: 1000 / 64 = 15.6 seconds of real time. Call this after
        // start(), which sets its own rate and block size.
        pool.setDSPInfo(static_cast<double>(kFrames), 1000.0);
    }

    TestRenderer renderer;
    DSPWorkerThreadPool pool;
    std::vector<std::unique_ptr<TestWorkerData>> data;
};

// The last request is the largest 32-bit value, so the cap has to hold without the count turning
// negative or wrapping.
TEST_F(PoolTest, InitializeStartsAtMostFifteenWorkersAndZeroStartsNone)
{
    EXPECT_EQ(pool.initialize(0), 0u);
    EXPECT_EQ(pool.getNumWorkers(), 0u);
    EXPECT_EQ(pool.initialize(20), 15u);
    EXPECT_EQ(pool.getNumWorkers(), 15u);
    EXPECT_TRUE(pool.terminate());
    EXPECT_EQ(pool.getNumWorkers(), 0u);
    EXPECT_EQ(pool.initialize(4294967295u), 15u);
}

// The start lines are looked for only after terminate() has returned. By then each thread has run
// to its end, so its line is written even if it was never given work.
TEST_F(PoolTest, TerminateJoinsTheThreads)
{
    test::ScopedLog log;
    start(6);
    renderBlock(pool);
    EXPECT_TRUE(pool.terminate());
    // Every worker wrote its start line; none is left to touch the pool.
    for (int i = 0; i < 6; ++i)
        EXPECT_TRUE(log.contains('I', std::to_string(i) + " DSPWorkerThread in"));
    EXPECT_EQ(pool.initialize(2), 2u);
}

// Lets calls 0, 2, 4 and so on start and fails the others. The counter lives as long as the
// process; four starts per run leave its parity unchanged, so a repeated test sees the same
// pattern.
bool failOddStarts(DSPWorkerThread& worker)
{
    static std::atomic<int> calls{0};
    return calls.fetch_add(1) % 2 == 0 ? worker.run() : false;
}
bool failEveryStart(DSPWorkerThread&)
{
    return false;
}

TEST_F(PoolTest, WorkersThatDidNotStartAreNotCounted)
{
    test::ScopedLog log;
    // The starter is shared by all pools, so it is put back to nullptr right after use; otherwise
    // later tests would start their workers through it.
    DSPWorkerThreadPool::setThreadStarterForTesting(&failOddStarts);
    // Starts 0 and 2 succeed and 1 and 3 fail, which leaves two workers.
    EXPECT_EQ(pool.initialize(4), 2u);
    DSPWorkerThreadPool::setThreadStarterForTesting(nullptr);
    EXPECT_TRUE(log.contains('E', "did not start"));
    // The two that run have the indices 0 and 1 and render.
    TestInstrumentUnit a, b;
    a.value = 1.0f;
    b.value = 2.0f;
    TestWorkerData d0(kFrames, 0), d1(kFrames, 0);
    pool.setInstrumentWorkData(&d0.instrument, 0);
    pool.setInstrumentWorkData(&d1.instrument, 1);
    EXPECT_EQ(pool.assignInstrumentWork(&a, 0), 0);
    EXPECT_EQ(pool.assignInstrumentWork(&b, 1), 1);
    // Index 2 is refused although four workers were asked for: the valid range follows the count
    // that started. The unit stays with worker 1 alone.
    EXPECT_EQ(pool.assignInstrumentWork(&b, 2), DSPWorkerThreadPool::kNoWorker);
    renderBlock(pool);
    EXPECT_EQ(d0.dry.at(0, 0), 1.0f);
    EXPECT_EQ(d1.dry.at(1, kFrames - 1), 2.0f);
    // Ends the workers while the local buffers and units still exist, and makes room for the next
    // initialize().
    EXPECT_TRUE(pool.terminate());

    DSPWorkerThreadPool::setThreadStarterForTesting(&failEveryStart);
    EXPECT_EQ(pool.initialize(3), 0u);
    DSPWorkerThreadPool::setThreadStarterForTesting(nullptr);
    EXPECT_EQ(pool.getNumWorkers(), 0u);
}

// The bound is block / rate in nanoseconds with the fraction cut off, not rounded: 64 / 96000 s is
// 666666.67 ns and gives 666666. No workers are needed for it.
TEST_F(PoolTest, WaitBoundIsOneBlockInNanoseconds)
{
    struct Case {
        double rate, block;
        uint64_t ns;
    };
    for (const Case& c : {Case{44100, 512, 11609977}, Case{44100, 128, 2902494}, Case{96000, 64, 666666}}) {
        pool.setDSPInfo(c.rate, c.block);
        EXPECT_EQ(pool.getBlockWaitNs(), c.ns) << c.rate << "/" << c.block;
    }
}

// Each worker gets its own value, 1 to 3 for instruments and 10 to 30 for buses, so a unit
// rendered by the wrong worker or into the wrong buffer changes a sum.
TEST_F(PoolTest, WorkersRenderIntoTheirOwnBuffers)
{
    start(3, 2);
    TestInstrumentUnit units[3];
    TestBusUnit buses[3];
    for (int i = 0; i < 3; ++i) {
        units[i].value = static_cast<float>(i + 1);
        buses[i].value = static_cast<float>(10 * (i + 1));
        ASSERT_EQ(pool.assignInstrumentWork(&units[i], i), i);
        ASSERT_EQ(pool.assignEffectWork(&buses[i], i), i);
    }
    renderBlock(pool);
    for (uint32_t i = 0; i < 3; ++i) {
        EXPECT_TRUE(pool.contributed(i));
        EXPECT_EQ(data[i]->dry.at(0, 5), static_cast<float>(i + 1));
        // An instrument's signal reaches the send-bus sums as well as the dry buffer, here the
        // second of the two buses.
        EXPECT_EQ(data[i]->busSums[1]->at(1, 5), static_cast<float>(i + 1));
        EXPECT_EQ(data[i]->out.at(0, kFrames - 1), static_cast<float>(10 * (i + 1)));
        EXPECT_EQ(units[i].runs.load(), 1);
        EXPECT_EQ(buses[i].runs.load(), 1);
    }
}

TEST_F(PoolTest, EmptyPoolAndIdleWorkersCompleteAtOnce)
{
    // No workers: nobody is signalled and the waits return at once.
    renderBlock(pool);
    start(3);
    // Workers without units are not asked.
    for (int i = 0; i < 50; ++i)
        renderBlock(pool);
    for (uint32_t w = 0; w < 3; ++w)
        EXPECT_FALSE(pool.contributed(w)) << w;
    // A unit makes its worker take part from the next block on, and only it;
    // without its unit again it is left alone.
    TestInstrumentUnit unit;
    unit.value = 2.0f;
    ASSERT_EQ(pool.assignInstrumentWork(&unit, 1), 1);
    for (int i = 0; i < 20; ++i)
        renderBlock(pool);
    EXPECT_FALSE(pool.contributed(0));
    EXPECT_TRUE(pool.contributed(1));
    EXPECT_FALSE(pool.contributed(2));
    EXPECT_EQ(unit.runs.load(), 20);
    // Nothing here clears the buffers between the 20 blocks, so only the presence of a signal is
    // checked, not its level.
    EXPECT_GT(data[1]->dry.at(0, 3), 0.0f);
    EXPECT_EQ(data[0]->dry.at(0, 3), 0.0f);
    EXPECT_EQ(data[2]->dry.at(0, 3), 0.0f);
    ASSERT_TRUE(pool.releaseInstrumentWork(&unit, 1));
    renderBlock(pool);
    EXPECT_FALSE(pool.contributed(1));
    EXPECT_EQ(unit.runs.load(), 20);
    std::vector<float> usages;
    pool.getCPUUsages(usages);
    // Worker 1 reads zero too, after a single block without its unit.
    EXPECT_EQ(usages, std::vector<float>(3, 0.0f));
    EXPECT_EQ(pool.getLateCount(), 0u);
}

// The chooser's tie rules over the free loads and unit counts.
TEST_F(PoolTest, ChooserTable)
{
    // A row fills either busy or units and leaves the other empty. With equal free loads, a later
    // worker wins the tie while it holds few units: at 1, 4 or 5 it is taken, at 6 or 11 it is
    // not. So {3, 5, 6} gives worker 1, and {12, 11} stays with worker 0 although worker 1 holds
    // fewer.
    struct Case {
        std::vector<double> busy;      // share of the block each worker spends
        std::vector<int> units;        // zero-cost units each worker holds
        int expected;
    };
    const std::vector<Case> cases = {
        {{0.7, 0.5, 0.5}, {}, 2},
        {{0.6, 0.0}, {}, 1},
        {{}, {3, 5, 6}, 1},
        {{}, {3, 5, 4}, 2},
        {{}, {12, 11}, 0},
        {{0.2, 0.2, 0.9}, {}, 1},
    };
    for (const Case& c : cases) {
        const size_t n = std::max(c.busy.size(), c.units.size());
        start(static_cast<uint32_t>(n));
        useFakeClock();
        std::vector<std::unique_ptr<TestInstrumentUnit>> held;
        for (size_t w = 0; w < c.busy.size(); ++w) {
            held.push_back(std::make_unique<TestInstrumentUnit>());
            // A share becomes ticks of the fake clock: 0.7 of a block is 700000000.
            held.back()->cost = static_cast<uint64_t>(c.busy[w] * 1e9);
            pool.assignInstrumentWork(held.back().get(), static_cast<int32_t>(w));
        }
        // Loads exist only after a block has been measured. Rows without busy shares skip it, so
        // their workers are all fresh and tie at a free load of 1.0.
        if (!c.busy.empty())
            renderBlock(pool);
        for (size_t w = 0; w < c.units.size(); ++w)
            for (int k = 0; k < c.units[w]; ++k) {
                held.push_back(std::make_unique<TestInstrumentUnit>());
                pool.assignInstrumentWork(held.back().get(), static_cast<int32_t>(w));
            }
        TestInstrumentUnit probe;
        // An index of -1 asks the pool to choose the worker.
        EXPECT_EQ(pool.assignInstrumentWork(&probe, -1), c.expected);
        // Ends the workers while this row's units are still alive, so that the next row can start
        // its own set with empty data.
        EXPECT_TRUE(pool.terminate());
        data.clear();
    }
}

// With four workers the valid indices are 0 to 3, so 4 tests the first one past the end.
TEST_F(PoolTest, BadIndicesChangeNothing)
{
    test::ScopedLog log;
    start(4);
    TestInstrumentUnit unit;
    TestBusUnit bus;
    EXPECT_EQ(pool.assignInstrumentWork(&unit, 7), DSPWorkerThreadPool::kNoWorker);
    EXPECT_EQ(pool.assignEffectWork(&bus, 4), DSPWorkerThreadPool::kNoWorker);
    // False here means the index was bad. A valid index with a unit that is not there gives true,
    // as ReleasingTwice shows.
    EXPECT_FALSE(pool.releaseInstrumentWork(&unit, 9));
    EXPECT_FALSE(pool.setInstrumentWorkData(nullptr, 4));
    renderBlock(pool);
    EXPECT_EQ(unit.runs.load(), 0);
    EXPECT_EQ(bus.runs.load(), 0);
    std::map<int64_t, double> loads;
    pool.getThreadInstrumentWorkLoad(8, loads);
    EXPECT_TRUE(loads.empty());
}

// The result does not tell whether the unit was found: a second release still returns true. The
// instrument side logs an error for it, the bus side stays silent.
TEST_F(PoolTest, ReleasingTwice)
{
    test::ScopedLog log;
    start(1);
    TestInstrumentUnit unit;
    TestBusUnit bus;
    pool.assignInstrumentWork(&unit, 0);
    pool.assignEffectWork(&bus, 0);
    renderBlock(pool);
    std::map<int64_t, double> loads;
    pool.getThreadInstrumentWorkLoad(0, loads);
    EXPECT_EQ(loads.size(), 1u);

    EXPECT_TRUE(pool.releaseInstrumentWork(&unit, 0));
    EXPECT_FALSE(log.contains('E', "ERROR releaseInstrumentWork work not there"));
    EXPECT_TRUE(pool.releaseInstrumentWork(&unit, 0));
    EXPECT_TRUE(log.contains('E', "ERROR releaseInstrumentWork work not there"));
    loads.clear();
    pool.getThreadInstrumentWorkLoad(0, loads);
    EXPECT_TRUE(loads.empty());

    const size_t before = log.messages('E').size();
    EXPECT_TRUE(pool.releaseEffectWork(&bus, 0));
    EXPECT_TRUE(pool.releaseEffectWork(&bus, 0));
    EXPECT_EQ(log.messages('E').size(), before);
    pool.getThreadEffectWorkLoad(0, loads);
    EXPECT_TRUE(loads.empty());
    // A further block proves that the released unit is really gone from the worker: its run count
    // stays at 1.
    renderBlock(pool);
    EXPECT_EQ(unit.runs.load(), 1);
}

// Load arithmetic on an injected clock: one block is 1e9 ticks.
TEST_F(PoolTest, LoadFiguresFromTheTickClock)
{
    start(2);
    // A fresh worker: free load 1.0, smoothed load 0.
    EXPECT_EQ(pool.getLargestAvailableLoad(), 1.0);
    std::vector<float> usages{7.0f};
    pool.getCPUUsages(usages);
    ASSERT_EQ(usages.size(), 3u);  // appended after what was there
    EXPECT_EQ(usages[0], 7.0f);
    EXPECT_EQ(usages[1], 0.0f);

    useFakeClock();
    TestInstrumentUnit inst;
    TestBusUnit bus;
    inst.cost = 300000000;  // 0.3 of the block in the instrument phase
    bus.cost = 200000000;   // 0.2 in the send-bus phase
    pool.assignInstrumentWork(&inst, 0);
    pool.assignEffectWork(&bus, 0);

    TestInstrumentUnit heavy;
    // More than a block on the fake clock costs no real time, so the worker is overloaded in its
    // figures without missing the deadline.
    heavy.cost = 1300000000;  // 1.3 blocks
    pool.assignInstrumentWork(&heavy, 1);

    pool.beginBlock();
    pool.runInstrumentWorkers(kFrames);
    pool.waitForWorkCompletion();
    // Between the phases the free load reads 1.0.
    EXPECT_EQ(pool.getLargestAvailableLoad(), 1.0);
    pool.runEffectBusWorkers(kFrames);
    pool.waitForWorkCompletion();

    std::map<int64_t, double> loads;
    pool.getThreadInstrumentWorkLoad(0, loads);
    ASSERT_EQ(loads.size(), 1u);
    // 300000000 ticks of a 1e9 tick block. The instrument and bus phases are reported separately,
    // and worker 0's free load is what both leave: 1.0 - 0.3 - 0.2 = 0.5.
    EXPECT_DOUBLE_EQ(loads.begin()->second, 0.3);
    loads.clear();
    pool.getThreadEffectWorkLoad(0, loads);
    EXPECT_DOUBLE_EQ(loads.begin()->second, 0.2);

    usages.clear();
    pool.getCPUUsages(usages);
    // The first block moves the smoothed load from zero by about 0.05 of the measured one: 0.5
    // gives 0.024995 and 1.3 gives 0.064987. The load is not capped at one block.
    EXPECT_FLOAT_EQ(usages[0], static_cast<float>(0.04999000000000009 * 0.5));
    EXPECT_FLOAT_EQ(usages[1], static_cast<float>(0.04999000000000009 * 1.3));
    // Worker 0 has 0.5 free; worker 1 none.
    EXPECT_DOUBLE_EQ(pool.getLargestAvailableLoad(), 0.5);
    EXPECT_TRUE(pool.hasLoadAvailable());
    TestInstrumentUnit probe;
    EXPECT_EQ(pool.assignInstrumentWork(&probe, -1), 0);
    // Taken out again, so the probe is not part of the long run below.
    pool.releaseInstrumentWork(&probe, 0);

    // A load that stays at L settles at 0.9998 x L.
    for (int i = 0; i < 1000; ++i)
        renderBlock(pool);
    usages.clear();
    pool.getCPUUsages(usages);
    // Both figures fit a smoothing that drops 0.05 of the old value per block and adds 0.04999 of
    // the new load: it stands still at 0.04999 / 0.05 = 0.9998 of the load. After 1000 blocks the
    // start value no longer matters.
    EXPECT_NEAR(usages[0], 0.9998 * 0.5, 1e-6);
    EXPECT_NEAR(usages[1], 0.9998 * 1.3, 1e-6);
    // Both workers full: no free load anywhere.
    heavy.cost = 0;
    inst.cost = 1000000000;
    renderBlock(pool);
    // Free load follows the last block, not the smoothed figure. Worker 0 now spends 1.0 + 0.2
    // blocks and worker 1 nothing, so the 1.0 is worker 1's.
    EXPECT_DOUBLE_EQ(pool.getLargestAvailableLoad(), 1.0);
}

// Sets the worker up by hand because start() would set a rate. With no rate there is no block
// length to divide by, and the 500000000 ticks spent have to read as zero load, not as infinity.
TEST_F(PoolTest, WithoutSampleRateLoadsReadZero)
{
    ASSERT_EQ(pool.initialize(1), 1u);
    TestWorkerData d(kFrames, 0);
    pool.setInstrumentWorkData(&d.instrument, 0);
    pool.setEffectBusWorkData(&d.effect, 0);
    pool.setTickClock({&FakeClock::now, 1e9});
    TestInstrumentUnit unit;
    unit.cost = 500000000;
    pool.assignInstrumentWork(&unit, 0);
    renderBlock(pool);
    std::map<int64_t, double> loads;
    pool.getThreadInstrumentWorkLoad(0, loads);
    EXPECT_EQ(loads.begin()->second, 0.0);
    EXPECT_EQ(pool.getLargestAvailableLoad(), 1.0);
}

// A worker that misses the block's deadline is left out until it reports.
TEST_F(PoolTest, LateWorker)
{
    start(2, 1);
    // A bound of 200 ms per block: the gated worker misses it, the quick one
    // makes it also on a loaded machine.
    pool.setDSPInfo(1000.0, 200.0);
    Gate gate;
    TestInstrumentUnit slow, quick;
    TestBusUnit slowBus, quickBus;
    slow.value = 1.0f;
    quick.value = 2.0f;
    slow.hook = [&gate] { gate.wait(); };
    pool.assignInstrumentWork(&slow, 0);
    pool.assignInstrumentWork(&quick, 1);
    pool.assignEffectWork(&slowBus, 0);
    pool.assignEffectWork(&quickBus, 1);

    const auto t0 = std::chrono::steady_clock::now();
    pool.beginBlock();
    pool.runInstrumentWorkers(kFrames);
    pool.waitForWorkCompletion();
    const auto waited = std::chrono::steady_clock::now() - t0;
    EXPECT_LT(waited, std::chrono::seconds(5));  // one block's bound, not forever
    // Makes sure worker 0 is really inside the unit, and not just slow to wake, before the checks
    // on a late worker.
    gate.waitEntered();
    EXPECT_FALSE(pool.contributed(0));
    EXPECT_TRUE(pool.contributed(1));
    EXPECT_TRUE(pool.isWorkerLate(0));
    EXPECT_EQ(pool.getLateCount(), 1u);

    // The block's deadline has passed: the send-bus phase goes on without
    // waiting, and the late worker is not signalled for it.
    pool.runEffectBusWorkers(kFrames);
    pool.waitForWorkCompletion();
    EXPECT_EQ(slowBus.runs.load(), 0);
    pool.setDSPInfo(1000.0, 1000.0);  // from now on a bound of one second
    // Worker 0 is still held by the gate, so this runs out and returns false. The quick worker may
    // have overrun the expired deadline in the bus phase; by now it has reported and is no longer
    // late.
    EXPECT_FALSE(pool.waitForLateWorkers(500));  // time for the quick worker's bus
    EXPECT_TRUE(pool.isWorkerLate(0));
    EXPECT_FALSE(pool.isWorkerLate(1));
    EXPECT_EQ(quickBus.runs.load(), 1);

    // Its units stay where they are; nothing new goes to it.
    EXPECT_FALSE(pool.releaseInstrumentWork(&slow, 0));
    TestInstrumentUnit probe;
    EXPECT_EQ(pool.assignInstrumentWork(&probe, 0), DSPWorkerThreadPool::kNoWorker);
    // The chooser passes over the late worker, and its loads are not handed out either: the map
    // below stays empty.
    EXPECT_EQ(pool.assignInstrumentWork(&probe, -1), 1);
    pool.releaseInstrumentWork(&probe, 1);
    std::map<int64_t, double> loads;
    pool.getThreadInstrumentWorkLoad(0, loads);
    EXPECT_TRUE(loads.empty());

    // Further blocks go on without it.
    for (int i = 0; i < 5; ++i) {
        renderBlock(pool);
        EXPECT_FALSE(pool.contributed(0));
        EXPECT_TRUE(pool.contributed(1));
    }
    EXPECT_EQ(slow.runs.load(), 1);
    // One run in the first block and five in the loop, while the held unit is still in its first.
    EXPECT_EQ(quick.runs.load(), 6);
    EXPECT_EQ(quickBus.runs.load(), 6);

    gate.open();
    EXPECT_TRUE(pool.waitForLateWorkers(10000));
    EXPECT_FALSE(pool.isWorkerLate(0));
    // Changed only after the worker has reported. Before that, its thread could still be executing
    // the hook.
    slow.hook = nullptr;
    // The quick worker has added to its buffers in six blocks and the slow one has finished its
    // old run; clearing makes the exact sum below possible.
    for (auto& d : data)
        d->clear();
    renderBlock(pool);
    EXPECT_TRUE(pool.contributed(0));
    EXPECT_EQ(slow.runs.load(), 2);
    // Its first run ever: the bus was skipped in each block in which its worker was late.
    EXPECT_EQ(slowBus.runs.load(), 1);
    EXPECT_EQ(data[0]->dry.at(0, 0), 1.0f);
    EXPECT_TRUE(pool.releaseInstrumentWork(&slow, 0));
}

TEST_F(PoolTest, UnitThatThrowsIsBypassedAndReportedOnce)
{
    test::ScopedLog log;
    start(1);
    TestInstrumentUnit bad, good;
    bad.value = 5.0f;
    good.value = 1.0f;
    bad.hook = [] { throw std::runtime_error("plug-in failure"); };
    pool.assignInstrumentWork(&bad, 0);
    pool.assignInstrumentWork(&good, 0);
    for (int i = 0; i < 3; ++i) {
        data[0]->clear();
        renderBlock(pool);
        EXPECT_TRUE(pool.contributed(0));
        EXPECT_EQ(data[0]->dry.at(0, 0), 1.0f);
    }
    EXPECT_EQ(bad.runs.load(), 1);
    EXPECT_EQ(good.runs.load(), 3);
    EXPECT_TRUE(bad.faulted);
    size_t reports = 0;
    for (const std::string& m : log.messages('E'))
        reports += m.find("plug-in failure") != std::string::npos;
    EXPECT_EQ(reports, 1u);
    // A bypassed unit is never the one picked to move.
    float best = 0.0f;
    int64_t key = 0;
    EXPECT_TRUE(pool.takeCostliestInstrumentWork(0, best, key));
    EXPECT_EQ(key, workIdentity(&good));
}

// A worker without buffers is still signalled and reports in time, so it counts as having
// contributed, but its unit is not run.
TEST_F(PoolTest, MissingBuffersRenderNothing)
{
    start(1);
    pool.setInstrumentWorkData(nullptr, 0);
    TestInstrumentUnit unit;
    pool.assignInstrumentWork(&unit, 0);
    renderBlock(pool);
    EXPECT_EQ(unit.runs.load(), 0);
    EXPECT_TRUE(pool.contributed(0));
}

TEST_F(PoolTest, DenormalsAreFlushedOnlyDuringAPhase)
{
    // Fills in the SSE2 flag tested next, so it has to come first.
    Services::init();
    if (!Services::x86_SSE2_Support)
        GTEST_SKIP() << "no SSE2";
    start(1);
    std::atomic<uint32_t> seen{0};
    TestInstrumentUnit unit;
    unit.hook = [&seen] { seen = _mm_getcsr(); };
    pool.assignInstrumentWork(&unit, 0);
    const uint32_t mine = _mm_getcsr();
    renderBlock(pool);
    // Bits 15 and 6 of MXCSR are flush-to-zero and denormals-are-zero. The register belongs to
    // each thread, so the hook reads the worker's, and the caller's must come out unchanged.
    EXPECT_EQ(seen.load() & 0x8040u, 0x8040u);
    EXPECT_EQ(_mm_getcsr(), mine);
}

// Reads the calling thread, so inside a hook it gives the worker's scheduling.
std::pair<int, int> currentScheduling()
{
    int policy = 0;
    sched_param param{};
    pthread_getschedparam(pthread_self(), &policy, &param);
    return {policy, param.sched_priority};
}

TEST_F(PoolTest, WorkersTakeOnTheCallersScheduling)
{
    start(2);
    std::atomic<int> policy0{-1}, policy1{-1};
    TestInstrumentUnit u0, u1;
    u0.hook = [&] { policy0 = currentScheduling().first; };
    u1.hook = [&] { policy1 = currentScheduling().first; };
    pool.assignInstrumentWork(&u0, 0);
    pool.assignInstrumentWork(&u1, 1);

    // SCHED_BATCH needs no privilege, so the copy is visible on any machine.
    const auto mine = currentScheduling();
    // The zeroed priority is needed: SCHED_BATCH accepts no other.
    sched_param batch{};
    ASSERT_EQ(pthread_setschedparam(pthread_self(), SCHED_BATCH, &batch), 0);
    pool.setThreadPriority();
    sched_param restore{};
    restore.sched_priority = mine.second;
    // The caller goes back to its own policy before any block runs. The workers must therefore use
    // what setThreadPriority() captured, not what the caller has at render time.
    pthread_setschedparam(pthread_self(), mine.first, &restore);

    renderBlock(pool);
    EXPECT_EQ(policy0.load(), SCHED_BATCH);
    EXPECT_EQ(policy1.load(), SCHED_BATCH);

    // Workers started later take it on too.
    EXPECT_TRUE(pool.terminate());
    data.clear();
    start(1);
    TestInstrumentUnit later;
    std::atomic<int> policyLater{-1};
    later.hook = [&] { policyLater = currentScheduling().first; };
    pool.assignInstrumentWork(&later, 0);
    renderBlock(pool);
    // setThreadPriority() was not called again, so the pool has kept the captured policy across
    // terminate().
    EXPECT_EQ(policyLater.load(), SCHED_BATCH);
}

}  // namespace
