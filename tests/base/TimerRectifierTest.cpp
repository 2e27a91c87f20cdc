/*
 * Drives TimerRectifier with a clock the tests set by hand, so each period is exact and nothing
 * sleeps. A test sets g_now before building the timer, since time is measured from there, then
 * moves it and checks whether update fires and how much time it reports.
 */
#include <gtest/gtest.h>

#include "base/TimerRectifier.h"

using orvane::TimerRectifier;

namespace {

double g_now = 0.0;
double fakeClock()
{
    return g_now;
}

}  // namespace

TEST(TimerRectifier, CallsEvery5msFireOnEveryFourthAt60PerSecond)
{
    g_now = 100.0;
    TimerRectifier timer(60.0, &fakeClock);
    std::vector<int> fired;
    std::vector<double> elapsedOfEvents;
    // A period is 16.67 ms. Three calls gather 15 ms, the fourth reaches 20 and fires. The next
    // event comes four calls later, not three, so the 3.33 ms beyond the period aren't credited to
    // it.
    for (int call = 1; call <= 12; ++call) {
        g_now += 0.005;
        double elapsed = 0.0;
        if (timer.update(elapsed)) {
            fired.push_back(call);
            elapsedOfEvents.push_back(elapsed);
        }
    }
    EXPECT_EQ(fired, (std::vector<int>{4, 8, 12}));
    for (double e : elapsedOfEvents)
        EXPECT_NEAR(e, 0.020, 1e-9);
}

TEST(TimerRectifier, SlowCallsFireEveryTimeWithOnePeriod)
{
    g_now = 5.0;
    TimerRectifier timer(60.0, &fakeClock);
    for (int call = 0; call < 5; ++call) {
        g_now += 0.050;
        double elapsed = 0.0;
        EXPECT_TRUE(timer.update(elapsed));
        // The 50 ms between calls are three whole periods, yet one event with one period is
        // reported: missed periods are dropped, not caught up.
        EXPECT_DOUBLE_EQ(elapsed, 1.0 / 60.0);
    }
}

TEST(TimerRectifier, APauseFiresOnceWithLessThanTwoPeriods)
{
    g_now = 0.0;
    TimerRectifier timer(60.0, &fakeClock);
    g_now = 0.010;
    EXPECT_FALSE(timer.update());
    g_now = 7.0;
    double elapsed = 0.0;
    EXPECT_TRUE(timer.update(elapsed));
    EXPECT_LT(elapsed, 2.0 / 60.0);
    EXPECT_GE(elapsed, 1.0 / 60.0);
    // The long pause leaves no backlog, so 1 ms later nothing is due.
    g_now += 0.001;
    EXPECT_FALSE(timer.update(elapsed));
}

TEST(TimerRectifier, ABackwardClockCountsAsNoTime)
{
    g_now = 10.0;
    TimerRectifier timer(60.0, &fakeClock);
    g_now = 10.010;
    EXPECT_FALSE(timer.update());
    g_now = 9.0;
    double elapsed = 1.0;
    EXPECT_FALSE(timer.update(elapsed));
    EXPECT_NEAR(elapsed, 0.010, 1e-9);
    g_now = 9.007;  // measured from the clamped reading, 10.010: still nothing
    EXPECT_FALSE(timer.update());
    // The 10 ms from before the jump still count: with 7 more the total is 17 ms, just over one
    // period.
    g_now = 10.017;
    EXPECT_TRUE(timer.update());
}

TEST(TimerRectifier, RateAndReset)
{
    g_now = 1.0;
    TimerRectifier timer(60.0, &fakeClock);
    EXPECT_DOUBLE_EQ(timer.getRate(), 60.0);
    // Rates of zero or below are ignored and the old one stays in force.
    timer.setRate(0.0);
    timer.setRate(-5.0);
    EXPECT_DOUBLE_EQ(timer.getRate(), 60.0);
    timer.setRate(10.0);
    EXPECT_DOUBLE_EQ(timer.getRate(), 10.0);
    g_now = 1.05;
    EXPECT_FALSE(timer.update());
    timer.reset();  // forgets the 50 ms gathered so far
    // At 10 per second a period is 100 ms. Counted from the reset at 1.05, this is 50 ms and 1.16
    // is 110; without the reset it would already be 100.
    g_now = 1.10;
    EXPECT_FALSE(timer.update());
    g_now = 1.16;
    EXPECT_TRUE(timer.update());
}
