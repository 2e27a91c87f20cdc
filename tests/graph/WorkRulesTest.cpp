#include <gtest/gtest.h>

#include "graph/WorkRules.h"

using namespace orvane;

namespace {

TEST(WorkRules, WorkerCountAndPlacement)
{
    struct Count {
        uint32_t requested, cores, workers;
    };
    for (const Count& c : {Count{0, 4, 3}, Count{20, 4, 15}, Count{4294967295u, 4, 15}, Count{0, 1, 0},
                           Count{0, 0, 0}, Count{0, 32, 15}, Count{2, 1, 2}})
        EXPECT_EQ(workerCountFor(c.requested, c.cores), c.workers) << c.requested << "/" << c.cores;

    // With 3 workers positions 1, 4, 8, 12 stay on the audio thread.
    const bool onWorker3[13] = {false, false, true, true, false, true, true, true, false, true, true, true, false};
    for (uint64_t k = 1; k <= 12; ++k)
        EXPECT_EQ(placedOnWorker(k, 3), onWorker3[k]) << "position " << k;
    // With 1 worker: 1 and 2 stay, 3 goes.
    EXPECT_FALSE(placedOnWorker(1, 1));
    EXPECT_FALSE(placedOnWorker(2, 1));
    EXPECT_TRUE(placedOnWorker(3, 1));
}

TEST(WorkRules, DefaultThresholds)
{
    const RebalanceThresholds t;
    struct Main {
        float load;
        double average;
        bool free;
        bool handsOn;
    };
    for (const Main& m : {Main{0.15f, 0.0, true, false},   // below the minimum, whatever the workers do
                          Main{0.95f, 0.9, true, true},    // panic
                          Main{0.95f, 0.9, false, false},  // no worker has free load
                          Main{0.5f, 0.5, true, false},    // 0.5 < 1.2 x 0.5 and < 0.9
                          Main{0.61f, 0.5, true, true},    // ratio
                          Main{0.2f, 0.0, true, true}})    // the minimum itself counts
        EXPECT_EQ(t.audioThreadHandsOn(m.load, m.average, m.free), m.handsOn) << m.load << " vs " << m.average;

    EXPECT_TRUE(t.workerSheds(0.8f, 0.5));   // 0.8 >= 0.1 and >= 0.6
    EXPECT_FALSE(t.workerSheds(0.2f, 0.5));  // 0.2 < 0.6 and < 0.9
    EXPECT_FALSE(t.workerSheds(0.09f, 0.0)); // below the workers' minimum
    EXPECT_TRUE(t.workerSheds(0.9f, 1.0));   // panic
}

}  // namespace
