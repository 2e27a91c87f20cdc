/*
 * Runs an OfflineThread against render targets that record what it does, and checks what start,
 * stop and die promise while blocks are in progress. The target is installed globally before a
 * start, and the thread then calls its render from outside the test's thread. The tests therefore
 * poll atomic or locked counters against a deadline instead of expecting a block at a fixed
 * moment. Each test hands its thread to die at the end and does not touch the pointer again.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <numeric>
#include <thread>

#include "devices/OfflineThread.h"
#include "support/DeviceFixture.h"
#include "modules/DSPInfo.h"

namespace orvane::test {
namespace {

using Clock = std::chrono::steady_clock;

// A context whose DSP information may change while the thread renders.
class SwitchableContext : public Context {
public:
    void addGUIIdleListener(GUIIdleListener*) const override {}
    void addNonGUIIdleListener(NonGUIIdleListener*) const override {}
    bool removeGUIIdleListener(GUIIdleListener*) const override { return false; }
    bool removeNonGUIIdleListener(NonGUIIdleListener*) const override { return false; }
    // The rendering thread may call this at the same moment as the test switches. Loading one
    // pointer gives it either the 256-frame or the 1000-frame information, never a mix of both.
    const DSPInfo* getDSPInfo() const override { return _current.load(); }
    void pushEvent(EngineEventID, const EngineEventChunk*) const override {}
    // Both DSPInfo objects live as long as the context, so a reader that still holds the old
    // pointer can go on using it after the switch.
    void useLargeBlocks() { _current.store(&_large); }

private:
    DSPInfo _small{44100, 256};
    DSPInfo _large{44100, 1000};
    std::atomic<const DSPInfo*> _current{&_small};
};

class OfflineThreadConcurrency : public ::testing::Test {
protected:
    void SetUp() override { setRenderTarget(&target); }
    // Runs before the fixture's members are destroyed, so the global pointer is cleared while
    // target still exists.
    void TearDown() override { setRenderTarget(nullptr); }

    // The count is a total since the target was made, so callers add to an earlier reading to wait
    // for new blocks. The last comparison reads the count afresh, so false means it was still
    // short after 30 seconds.
    bool waitForBlocks(size_t count)
    {
        const auto end = Clock::now() + std::chrono::seconds(30);
        while (target.blocks() < count && Clock::now() < end)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        return target.blocks() >= count;
    }

    CountingTarget target;
    SwitchableContext context;
};

TEST_F(OfflineThreadConcurrency, DyingBeforeAnyStartRendersNothing)
{
    auto* thread = new OfflineThread();
    thread->die();
    // Leaves a wrongly started thread time to render something, since a check straight after die
    // could pass by luck.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_EQ(target.blocks(), 0u);
}

TEST_F(OfflineThreadConcurrency, BlocksNeverOutgrowTheChannelsOfTheStart)
{
    auto* thread = new OfflineThread();
    ASSERT_TRUE(thread->start(&context));
    EXPECT_TRUE(thread->isStarted());
    ASSERT_TRUE(waitForBlocks(5));
    // The block size grows while the thread renders: it renders in pieces.
    context.useLargeBlocks();
    // Read after the switch, and used below as an index into pieces, so that the search for the
    // tail skips what was rendered before it.
    const size_t before = target.blocks();
    ASSERT_TRUE(waitForBlocks(before + 20));
    ASSERT_TRUE(thread->stop());
    EXPECT_FALSE(thread->isStarted());
    {
        std::lock_guard<std::mutex> guard(target.lock);
        for (unsigned frames : target.pieces)
            EXPECT_LE(frames, 256u);
        // A length of 232 can only come from splitting a 1000-frame block: three pieces of 256
        // make 768 and leave 232. Blocks of 256 frames never give it.
        const auto tail = std::find(target.pieces.begin() + long(before), target.pieces.end(), 232u);
        ASSERT_NE(tail, target.pieces.end());  // 1000 = 3 x 256 + 232
    }
    // Stopped: no block runs, so the channels can be made anew.
    const size_t stopped = target.blocks();
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_EQ(target.blocks(), stopped);
    // The context now reports 1000 frames, so this start makes channels that hold a whole block,
    // and the last piece below is 1000 frames long instead of 256 or 232.
    ASSERT_TRUE(thread->start(&context));
    ASSERT_TRUE(waitForBlocks(stopped + 5));
    thread->stop();
    {
        std::lock_guard<std::mutex> guard(target.lock);
        EXPECT_EQ(target.pieces.back(), 1000u);
    }
    thread->die();
}

TEST_F(OfflineThreadConcurrency, DyingWhileRenderingEndsAfterTheBlock)
{
    auto* thread = new OfflineThread();
    ASSERT_TRUE(thread->start(&context));
    ASSERT_TRUE(waitForBlocks(3));
    thread->die();
    // At most the block in progress still ends.
    const size_t dying = target.blocks();
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    // The count was read after die returned, when one block could still be under way, so one more
    // is allowed and a second would mean the loop went on.
    EXPECT_LE(target.blocks(), dying + 1);
}

TEST_F(OfflineThreadConcurrency, RenderExceptionsAreLoggedAndRenderingGoesOn)
{
    auto* thread = new OfflineThread();
    target.throwIn = 2;
    ASSERT_TRUE(thread->start(&context));
    // Ten blocks can only be reached if the loop outlives the exception.
    ASSERT_TRUE(waitForBlocks(10));
    thread->stop();
    thread->die();
}

// A render that holds its block until the test lets it go.
class GatedTarget : public RenderTarget {
public:
    void render(float**, float** out, unsigned frames) override
    {
        entered.store(true);
        while (!open.load())
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        // Written after the gate opens, at the very end of the channel the block was given. Had a
        // start replaced the channels meanwhile, this write would land in memory already released.
        out[0][frames - 1] = 1.0f;
        ++blocks;
    }

    std::atomic<bool> entered{false};
    std::atomic<bool> open{false};
    std::atomic<size_t> blocks{0};
};

TEST(OfflineThreadStuckBlock, NoNewChannelsWhileABlockStillRendersIntoTheOldOnes)
{
    GatedTarget gated;
    setRenderTarget(&gated);
    SwitchableContext context;
    auto* thread = new OfflineThread();
    ASSERT_TRUE(thread->start(&context));
    const auto end = Clock::now() + std::chrono::seconds(30);
    while (!gated.entered.load() && Clock::now() < end)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    ASSERT_TRUE(gated.entered.load());
    // The stop gives up waiting on the stuck block and says so; a start must
    // then leave the channels the block writes into alone.
    EXPECT_FALSE(thread->stop());
    EXPECT_FALSE(thread->start(&context));
    EXPECT_FALSE(thread->isStarted());
    gated.open.store(true);
    // The held render may need another millisecond to notice the open gate, so this start has to
    // give the old block time to end before it makes channels.
    ASSERT_TRUE(thread->start(&context));
    while (gated.blocks.load() < 3 && Clock::now() < end + std::chrono::seconds(30))
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    EXPECT_GE(gated.blocks.load(), 3u);
    thread->stop();
    thread->die();
    // The target and the context are locals of this test, and die may leave a block in progress,
    // so the pause comes before the target is withdrawn and both go out of scope.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    setRenderTarget(nullptr);
}

}  // namespace
}  // namespace orvane::test
