/*
 * Checks how the two idle generators call their listeners: the GUI one at a limited rate read from
 * a clock, the other on each outermost call. Listeners count their calls and can run a hook inside
 * the call, which lets a test add, remove, fire again or throw in the middle of a pass. The GUI
 * tests share one hand-moved clock, which must be reset before a generator is built. The last two
 * tests use real threads to check removal and registration against running passes.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <thread>

#include "GUI/GUIIdle.h"

using namespace orvane;

namespace {

// Global because the generator takes a plain function as its clock, which can't capture a test's
// own variable.
double g_now = 0.0;
double fakeClock()
{
    return g_now;
}

// The call is counted before the hook runs, so a hook sees 1 in its listener's first call.
struct GuiListener : GUIIdleListener {
    int calls = 0;
    double lastElapsed = 0.0;
    std::function<void()> during;
    void guiIdle(double elapsedMs) override
    {
        ++calls;
        lastElapsed = elapsedMs;
        if (during)
            during();
    }
};

// The counter is atomic because a pass may raise it on another thread than the one that owns the
// listener.
struct NonGuiListener : NonGUIIdleListener {
    std::atomic<int> calls{0};
    std::function<void()> during;
    void nonGUIIdle() override
    {
        ++calls;
        if (during)
            during();
    }
};

// Advances the fake clock by one 60 Hz period and fires.
void tick(GUIIdleGenerator& generator)
{
    // 20 ms is more than the 16.67 ms period, so one tick is enough for a pass.
    g_now += 0.020;
    generator.fireGUIIdle();
}

}  // namespace

TEST(GUIIdleGenerator, FiresAtItsRateWithElapsedMilliseconds)
{
    g_now = 0.0;
    GUIIdleGenerator generator(60.0, &fakeClock);
    GuiListener listener;
    generator.addGUIIdleListener(&listener);
    // 5 ms is under the 16.67 ms period, so this call must reach no listener.
    g_now += 0.005;
    generator.fireGUIIdle();
    EXPECT_EQ(listener.calls, 0);
    g_now += 0.050;
    generator.fireGUIIdle();
    EXPECT_EQ(listener.calls, 1);
    // At 55 ms on the clock the single call reports 16.67 + 5 = 21.67 ms, not the whole time since
    // the start.
    EXPECT_NEAR(listener.lastElapsed, 1000.0 / 60.0 + 5.0, 1e-6);
}

TEST(GUIIdleGenerator, DuplicatesNullAndAbsentListeners)
{
    g_now = 0.0;
    GUIIdleGenerator generator(60.0, &fakeClock);
    GuiListener twice, never;
    generator.addGUIIdleListener(&twice);
    generator.addGUIIdleListener(&twice);
    generator.addGUIIdleListener(nullptr);
    tick(generator);
    // Two registrations of one listener give two calls a pass, and the null one adds nothing. Each
    // removal takes away one registration: the next tick brings the count to 3, and after the
    // second removal it stays there.
    EXPECT_EQ(twice.calls, 2);
    EXPECT_FALSE(generator.removeGUIIdleListener(&never));
    EXPECT_FALSE(generator.removeGUIIdleListener(nullptr));
    EXPECT_TRUE(generator.removeGUIIdleListener(&twice));
    tick(generator);
    EXPECT_EQ(twice.calls, 3);
    EXPECT_TRUE(generator.removeGUIIdleListener(&twice));
    EXPECT_FALSE(generator.removeGUIIdleListener(&twice));
    tick(generator);
    EXPECT_EQ(twice.calls, 3);
}

TEST(GUIIdleGenerator, ListenerRemovedDuringItsOwnCall)
{
    g_now = 0.0;
    GUIIdleGenerator generator(60.0, &fakeClock);
    GuiListener first, self, other, last;
    // The hook removes its own listener and the one due next while the pass is going through them.
    // The removed neighbour must not be called, and the last listener must be neither skipped nor
    // called twice.
    self.during = [&] {
        EXPECT_TRUE(generator.removeGUIIdleListener(&self));
        EXPECT_TRUE(generator.removeGUIIdleListener(&other));
        generator.fireGUIIdle();  // a nested pass finds the timer consumed
    };
    generator.addGUIIdleListener(&first);
    generator.addGUIIdleListener(&self);
    generator.addGUIIdleListener(&other);
    generator.addGUIIdleListener(&last);
    tick(generator);
    EXPECT_EQ(first.calls, 1);
    EXPECT_EQ(self.calls, 1);
    EXPECT_EQ(other.calls, 0);
    EXPECT_EQ(last.calls, 1);
    tick(generator);
    EXPECT_EQ(first.calls, 2);
    EXPECT_EQ(self.calls, 1);
    EXPECT_EQ(last.calls, 2);
}

TEST(GUIIdleGenerator, ListenerAddedDuringAPassRunsFromTheNextPass)
{
    g_now = 0.0;
    GUIIdleGenerator generator(60.0, &fakeClock);
    GuiListener adder, added;
    adder.during = [&] {
        // Without this check each later pass would register the listener once more.
        if (adder.calls == 1)
            generator.addGUIIdleListener(&added);
    };
    generator.addGUIIdleListener(&adder);
    tick(generator);
    EXPECT_EQ(added.calls, 0);
    tick(generator);
    EXPECT_EQ(added.calls, 1);
}

// No clock is involved: two calls in a row both run. The listener registered twice gets 2 x 2 = 4
// calls, then one more after one of its registrations is removed.
TEST(NonGUIIdleGenerator, RunsEveryListenerOnEveryCall)
{
    NonGUIIdleGenerator generator;
    NonGuiListener a, b;
    generator.addNonGUIIdleListener(&a);
    generator.addNonGUIIdleListener(&b);
    generator.addNonGUIIdleListener(&a);
    generator.addNonGUIIdleListener(nullptr);
    generator.fireNonGUIIdle();
    generator.fireNonGUIIdle();
    EXPECT_EQ(a.calls, 4);
    EXPECT_EQ(b.calls, 2);
    EXPECT_TRUE(generator.removeNonGUIIdleListener(&a));
    EXPECT_FALSE(generator.removeNonGUIIdleListener(nullptr));
    generator.fireNonGUIIdle();
    EXPECT_EQ(a.calls, 5);
}

TEST(NonGUIIdleGenerator, ListenerRemovedDuringItsOwnCall)
{
    NonGUIIdleGenerator generator;
    NonGuiListener self, other, last;
    self.during = [&] {
        EXPECT_TRUE(generator.removeNonGUIIdleListener(&self));
        EXPECT_TRUE(generator.removeNonGUIIdleListener(&other));
        EXPECT_FALSE(generator.removeNonGUIIdleListener(&other));
        // Added back during the pass, the listener waits for the next one: it has 0 calls after
        // this pass and 1 after the second.
        generator.addNonGUIIdleListener(&other);
        generator.fireNonGUIIdle();  // nested: the running pass covers it
    };
    generator.addNonGUIIdleListener(&self);
    generator.addNonGUIIdleListener(&other);
    generator.addNonGUIIdleListener(&last);
    generator.fireNonGUIIdle();
    EXPECT_EQ(self.calls, 1);
    EXPECT_EQ(other.calls, 0);
    EXPECT_EQ(last.calls, 1);
    generator.fireNonGUIIdle();
    EXPECT_EQ(self.calls, 1);
    EXPECT_EQ(other.calls, 1);
    EXPECT_EQ(last.calls, 2);
}

TEST(NonGUIIdleGenerator, ExceptionLeavesTheGeneratorUsable)
{
    NonGUIIdleGenerator generator;
    NonGuiListener thrower;
    thrower.during = [&] {
        // Removed before the throw, so the later pass doesn't throw again. The exception itself
        // reaches the caller of the pass.
        generator.removeNonGUIIdleListener(&thrower);
        throw std::runtime_error("listener failed");
    };
    generator.addNonGUIIdleListener(&thrower);
    EXPECT_THROW(generator.fireNonGUIIdle(), std::runtime_error);
    NonGuiListener after;
    generator.addNonGUIIdleListener(&after);  // would deadlock if the lock were kept
    generator.fireNonGUIIdle();
    EXPECT_EQ(thrower.calls, 1);
    EXPECT_EQ(after.calls, 1);
}

// A removal on another thread waits for a running pass, so a listener can be
// deleted as soon as its removal returns.
TEST(NonGUIIdleConcurrency, RemovalFromAnotherThreadWaitsForThePass)
{
    NonGUIIdleGenerator generator;
    std::atomic<bool> inPass{false};
    std::atomic<bool> passDone{false};
    auto* listener = new NonGuiListener;
    listener->during = [&] {
        // Set before the sleep, so the other thread asks for the removal while this call still has
        // about 50 ms to run.
        inPass = true;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        passDone = true;
    };
    generator.addNonGUIIdleListener(listener);
    std::thread remover([&] {
        while (!inPass)
            std::this_thread::yield();
        EXPECT_TRUE(generator.removeNonGUIIdleListener(listener));
        // Holds only if the removal waited for the hook to end, which is what makes the delete
        // below possible.
        EXPECT_TRUE(passDone.load());
        delete listener;
    });
    generator.fireNonGUIIdle();
    remover.join();
    // The listener is deleted by now, so this pass must not touch it.
    generator.fireNonGUIIdle();
}

TEST(NonGUIIdleConcurrency, RegistrationFromManyThreadsDuringPasses)
{
    NonGUIIdleGenerator generator;
    std::atomic<bool> stop{false};
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&] {
            NonGuiListener mine;
            // The flag is read only between whole add and remove pairs, so no registration is left
            // when the thread's own listener goes out of scope. The removal must succeed each
            // time, whatever the other three threads and the passes are doing.
            while (!stop) {
                generator.addNonGUIIdleListener(&mine);
                EXPECT_TRUE(generator.removeNonGUIIdleListener(&mine));
            }
        });
    for (int i = 0; i < 2000; ++i)
        generator.fireNonGUIIdle();
    stop = true;
    for (auto& t : threads)
        t.join();
}
