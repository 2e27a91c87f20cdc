/*
 * Drives the process-wide X11Windows instance against a shared Xvfb server and checks sizing,
 * closing, watches and the handling of bad windows. Nothing pumps events in the background here,
 * so a test that expects a callback polls through pumpUntil, and one that expects none sleeps
 * briefly and pumps once more before it looks at its counter. The instance outlives the single
 * test, so counts taken from it are compared with an earlier reading.
 */
#include <gtest/gtest.h>

#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <chrono>
#include <memory>
#include <thread>

#include "platform/x11/X11Windows.h"
#include "support/ScopedLog.h"
#include "support/X11HostWindow.h"
#include "support/XvfbServer.h"

using orvane::platform::x11::X11Windows;
using orvane::test::HostWindow;
using orvane::test::ScopedLog;
using orvane::test::sharedXvfbServer;

namespace {

// Pumps until the condition holds or a few seconds went by.
template <typename F>
bool pumpUntil(F done)
{
    // The steady clock keeps the bound at five seconds even when the system time is changed.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (!done() && std::chrono::steady_clock::now() < deadline) {
        X11Windows::instance().pumpEvents();
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    // Asked once more after the loop, so a condition met by the last pump counts even if the
    // deadline has passed by then.
    return done();
}

class X11WindowsTest : public ::testing::Test {
protected:
    // A fatal failure in SetUp makes GoogleTest skip the test body, so no test runs without a
    // server.
    void SetUp() override { ASSERT_TRUE(sharedXvfbServer().ready()) << "Xvfb did not start"; }
};

TEST_F(X11WindowsTest, SizesShowsAndAsksTheOwnerToClose)
{
    X11Windows& windows = X11Windows::instance();
    ASSERT_NE(nullptr, windows.display());
    HostWindow host;
    windows.setSize(host.window(), 400, 300);
    EXPECT_EQ(std::make_pair(400u, 300u), host.geometry());
    EXPECT_EQ(std::make_pair(400, 300), windows.size(host.window()));
    // In each pair one side is zero or negative. The window must stay at 400x300, so the good half
    // of a pair such as 400x0 must not be applied either.
    for (auto [w, h] : {std::pair{0, 300}, {400, 0}, {-5, 200}, {300, -1}}) {
        windows.setSize(host.window(), w, h);
        EXPECT_EQ(std::make_pair(400u, 300u), host.geometry()) << w << "x" << h;
    }
    windows.show(host.window());
    windows.askToClose(host.window());
    EXPECT_TRUE(host.receivedClose());
}

TEST_F(X11WindowsTest, AWatchEndsOnceWhenTheWindowGoesOrIsToldToClose)
{
    X11Windows& windows = X11Windows::instance();
    {
        HostWindow host;
        int closed = 0;
        ASSERT_NE(0u, windows.watch(host.window(), [&] { ++closed; }));
        host.destroy();
        EXPECT_TRUE(pumpUntil([&] { return closed == 1; }));
        // One more pump after the count reached 1 would expose a second call for the same end.
        windows.pumpEvents();
        EXPECT_EQ(1, closed);
    }
    {
        HostWindow host;
        int closed = 0;
        windows.watch(host.window(), [&] { ++closed; });
        // Here the window is told to close first and destroyed afterwards: two events that could
        // each end the watch, of which only the first may count.
        host.broadcastClose();
        EXPECT_TRUE(pumpUntil([&] { return closed == 1; }));
        host.destroy();
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        windows.pumpEvents();
        EXPECT_EQ(1, closed);
    }
    {
        HostWindow host;
        int closed = 0;
        const auto id = windows.watch(host.window(), [&] { ++closed; });
        windows.unwatch(id);
        windows.unwatch(id);
        host.destroy();
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        windows.pumpEvents();
        EXPECT_EQ(0, closed);
    }
}

// A host that closes an editor window and opens the next at once often gets
// the same id back; the old window's end must not end the new window's watch.
TEST_F(X11WindowsTest, TheEndOfAnEarlierWindowWithTheSameIdEndsNoWatch)
{
    X11Windows& windows = X11Windows::instance();
    unsigned long first = 0;
    int earlierClosed = 0;
    {
        // No pump runs between this block and the second watch, so both watches are registered
        // before the test handles the first window's end.
        HostWindow host;
        first = host.window();
        windows.watch(first, [&] { ++earlierClosed; });
    }
    HostWindow again;
    EXPECT_EQ(first, again.window()) << "the server gave a new id; nothing to tell apart";
    int closed = 0;
    windows.watch(again.window(), [&] { ++closed; });
    // The earlier window's end ends the earlier watch only.
    EXPECT_TRUE(pumpUntil([&] { return earlierClosed == 1; }));
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    windows.pumpEvents();
    EXPECT_EQ(0, closed);
    again.destroy();
    EXPECT_TRUE(pumpUntil([&] { return closed == 1; }));
    EXPECT_EQ(1, earlierClosed);
}

TEST_F(X11WindowsTest, ACallbackMayWatchAgainInsideThePump)
{
    X11Windows& windows = X11Windows::instance();
    HostWindow first, second;
    int closed = 0;
    windows.watch(first.window(), [&] {
        ++closed;
        // Registers a watch while the pump is still calling out, so the set of watches changes
        // under it. The count reaches 2 only if that new watch works.
        windows.watch(second.window(), [&] { ++closed; });
    });
    first.destroy();
    EXPECT_TRUE(pumpUntil([&] { return closed == 1; }));
    second.destroy();
    EXPECT_TRUE(pumpUntil([&] { return closed == 2; }));
}

TEST_F(X11WindowsTest, ABadWindowIsLoggedAndTheProcessGoesOn)
{
    ScopedLog log;
    X11Windows& windows = X11Windows::instance();
    const unsigned before = windows.errorCount();
    const unsigned long unknown = 0x7ffff01;
    EXPECT_EQ(std::make_pair(0, 0), windows.size(unknown));
    windows.setSize(unknown, 10, 10);
    windows.watch(unknown, [] {});
    // Xlib sends requests without waiting for their errors, so the pump gives the errors of the
    // calls above a chance to arrive before the count is read.
    windows.pumpEvents();
    EXPECT_GT(windows.errorCount(), before);
    EXPECT_TRUE(log.contains('E', "X11 error: BadWindow"));
    EXPECT_FALSE(windows.lost());
}

}  // namespace
