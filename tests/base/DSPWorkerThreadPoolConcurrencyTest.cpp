#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <random>
#include <thread>
#include <vector>

#include "base/DSPWorkerThreadPool.h"
#include "base/PoolTestRenderer.h"

using namespace orvane;
using orvane::test::TestBusUnit;
using orvane::test::TestInstrumentUnit;
using orvane::test::TestRenderer;
using orvane::test::TestWorkerData;

namespace {

constexpr unsigned kFrames = 32;

void spinFor(std::chrono::microseconds span)
{
    const auto until = std::chrono::steady_clock::now() + span;
    while (std::chrono::steady_clock::now() < until) {
    }
}

// The units of one round and where each one is.
struct Round {
    std::vector<std::unique_ptr<TestInstrumentUnit>> instruments;
    std::vector<std::unique_ptr<TestBusUnit>> buses;
    std::vector<int> instrumentWorker, busWorker;
    std::vector<std::unique_ptr<TestWorkerData>> data;

    float expectedDry(int w) const
    {
        float sum = 0.0f;
        for (size_t i = 0; i < instruments.size(); ++i)
            if (instrumentWorker[i] == w)
                sum += instruments[i]->value;
        return sum;
    }
    float expectedOut(int w) const
    {
        float sum = 0.0f;
        for (size_t i = 0; i < buses.size(); ++i)
            if (busWorker[i] == w)
                sum += buses[i]->value;
        return sum;
    }
};

void setUpRound(DSPWorkerThreadPool& pool, Round& round, std::mt19937& rng, uint32_t workers)
{
    std::uniform_int_distribution<int> units(0, 24), value(1, 100);
    round.data.clear();
    for (uint32_t i = 0; i < workers; ++i) {
        round.data.push_back(std::make_unique<TestWorkerData>(kFrames, 1));
        pool.setInstrumentWorkData(&round.data.back()->instrument, i);
        pool.setEffectBusWorkData(&round.data.back()->effect, i);
    }
    const int ni = units(rng), nb = units(rng) / 4;
    pool.reserveWork(static_cast<size_t>(ni + nb));
    for (int i = 0; i < ni; ++i) {
        round.instruments.push_back(std::make_unique<TestInstrumentUnit>());
        round.instruments.back()->value = static_cast<float>(value(rng));
        round.instrumentWorker.push_back(pool.assignInstrumentWork(round.instruments.back().get(), -1));
    }
    for (int i = 0; i < nb; ++i) {
        round.buses.push_back(std::make_unique<TestBusUnit>());
        round.buses.back()->value = static_cast<float>(value(rng));
        round.busWorker.push_back(pool.assignEffectWork(round.buses.back().get(), -1));
    }
}

// Moves one random unit to a random other worker, as the rebalancing does
// after both phases; late workers keep their units.
void moveOne(DSPWorkerThreadPool& pool, Round& round, std::mt19937& rng)
{
    if (round.instruments.empty())
        return;
    const size_t u = std::uniform_int_distribution<size_t>(0, round.instruments.size() - 1)(rng);
    const int from = round.instrumentWorker[u];
    const int to = std::uniform_int_distribution<int>(0, static_cast<int>(pool.getNumWorkers()) - 1)(rng);
    if (pool.isWorkerLate(static_cast<uint32_t>(to)) ||
        !pool.releaseInstrumentWork(round.instruments[u].get(), static_cast<uint32_t>(from)))
        return;
    ASSERT_EQ(pool.assignInstrumentWork(round.instruments[u].get(), to), to);
    round.instrumentWorker[u] = to;
}

// Many blocks with random worker counts, units moving between blocks, the
// scheduling copied and the loads read from other threads meanwhile. Every
// worker's sums must be exact in every block.
TEST(DSPWorkerPoolConcurrency, ManyPhasesWithRandomWorkerCounts)
{
    std::mt19937 rng(12345);
    TestRenderer renderer;
    DSPWorkerThreadPool pool;
    pool.setRenderer(&renderer);
    std::atomic<bool> stop{false};
    std::thread policyCopier([&] {
        // The audio I/O thread's first callback, at any time.
        while (!stop.load()) {
            pool.setThreadPriority();
            std::this_thread::sleep_for(std::chrono::microseconds(200));
        }
    });

    for (int r = 0; r < 24; ++r) {
        const uint32_t workers = std::uniform_int_distribution<uint32_t>(1, 15)(rng);
        ASSERT_EQ(pool.initialize(workers), workers);
        pool.setDSPInfo(1000.0, 1000.0);
        Round round;
        setUpRound(pool, round, rng, workers);

        std::atomic<bool> roundDone{false};
        std::thread idleReader([&] {
            std::vector<float> usages;
            usages.reserve(16);
            while (!roundDone.load()) {
                usages.clear();
                pool.getCPUUsages(usages);
                std::this_thread::yield();
            }
        });

        for (int b = 0; b < 60; ++b) {
            pool.beginBlock(true);  // offline: no worker is ever late here
            for (auto& d : round.data)
                d->clear();
            pool.runInstrumentWorkers(kFrames);
            pool.waitForWorkCompletion();
            for (uint32_t w = 0; w < workers; ++w) {
                // Only workers holding units take part.
                ASSERT_EQ(pool.contributed(w), pool.holdsWork(w));
                ASSERT_EQ(round.data[w]->dry.at(1, kFrames - 1), round.expectedDry(static_cast<int>(w)));
                ASSERT_EQ(round.data[w]->busSums[0]->at(0, 0), round.expectedDry(static_cast<int>(w)));
            }
            pool.runEffectBusWorkers(kFrames);
            pool.waitForWorkCompletion();
            for (uint32_t w = 0; w < workers; ++w)
                ASSERT_EQ(round.data[w]->out.at(0, 3), round.expectedOut(static_cast<int>(w)));
            moveOne(pool, round, rng);
        }
        roundDone = true;
        idleReader.join();
        ASSERT_EQ(pool.getLateCount(), 0u);
        ASSERT_TRUE(pool.terminate());
    }
    stop = true;
    policyCopier.join();
}

// Short deadlines and units of random length: some workers come late. A worker
// that took part in time must have exact sums; a late one is left alone until
// it reports, and every worker has reported at the end.
TEST(DSPWorkerPoolConcurrency, LateWorkersNeverSpoilLaterPhases)
{
    std::mt19937 rng(777);
    TestRenderer renderer;
    DSPWorkerThreadPool pool;
    pool.setRenderer(&renderer);
    const uint32_t workers = 6;
    ASSERT_EQ(pool.initialize(workers), workers);
    pool.setDSPInfo(44100.0, 32.0);  // 0.73 ms per block
    Round round;
    setUpRound(pool, round, rng, workers);
    for (auto& unit : round.instruments) {
        const int us = std::uniform_int_distribution<int>(0, 120)(rng);
        unit->hook = [us] { spinFor(std::chrono::microseconds(us)); };
    }

    int lateSeen = 0;
    for (int b = 0; b < 400; ++b) {
        pool.beginBlock();
        std::vector<bool> taking(workers);
        for (uint32_t w = 0; w < workers; ++w) {
            taking[w] = !pool.isWorkerLate(w);
            if (taking[w])
                round.data[w]->clear();
        }
        pool.runInstrumentWorkers(kFrames);
        pool.waitForWorkCompletion();
        for (uint32_t w = 0; w < workers; ++w) {
            if (pool.contributed(w)) {
                ASSERT_TRUE(taking[w]);
                ASSERT_EQ(round.data[w]->dry.at(0, 7), round.expectedDry(static_cast<int>(w)));
            } else {
                lateSeen += taking[w] && pool.holdsWork(w) ? 1 : 0;
            }
        }
        pool.runEffectBusWorkers(kFrames);
        pool.waitForWorkCompletion();
        for (uint32_t w = 0; w < workers; ++w) {
            if (pool.contributed(w)) {
                ASSERT_EQ(round.data[w]->out.at(1, 0), round.expectedOut(static_cast<int>(w)));
            }
        }
        moveOne(pool, round, rng);
    }
    EXPECT_TRUE(pool.waitForLateWorkers(10000));
    EXPECT_GE(pool.getLateCount(), static_cast<uint64_t>(lateSeen));
    EXPECT_TRUE(pool.terminate());
}

// The scheduling copy of the audio I/O thread never touches the worker set,
// so it may come while the set is made and ended.
TEST(DSPWorkerPoolConcurrency, SchedulingCopyWhileWorkersComeAndGo)
{
    DSPWorkerThreadPool pool;
    TestRenderer renderer;
    pool.setRenderer(&renderer);
    std::atomic<bool> stop{false};
    std::thread copier([&] {
        while (!stop.load())
            pool.setThreadPriority();
    });
    for (int i = 0; i < 40; ++i) {
        ASSERT_GT(pool.initialize(static_cast<uint32_t>(1 + i % 8)), 0u);
        pool.beginBlock(true);
        pool.runInstrumentWorkers(kFrames);
        pool.waitForWorkCompletion();
        pool.runEffectBusWorkers(kFrames);
        pool.waitForWorkCompletion();
        ASSERT_TRUE(pool.terminate());
    }
    stop = true;
    copier.join();
}

}  // namespace
